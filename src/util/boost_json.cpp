// Boost.JSON's compiled part, built into the agent instead of linked as a shared library.
#include <boost/json/src.hpp>
