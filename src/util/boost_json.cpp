// Boost.JSON's compiled part, built into the agent instead of linked as a shared library.
#include <boost/json/src.hpp>
#include <boost/version.hpp>

// A build given a folder of Boost headers (HOSTLET_BOOST_INCLUDE_DIR) reads them from there, not
// from a Boost installed where the compiler looks by itself.
#if defined(HOSTLET_BOOST_VERSION) && HOSTLET_BOOST_VERSION != BOOST_VERSION
#error "the Boost headers read are not those of HOSTLET_BOOST_INCLUDE_DIR"
#endif
