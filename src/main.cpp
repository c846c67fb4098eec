#include "application.hpp"

int main() { hostlet::application::run(); }
