#include "application.hpp"
#include "build_choices.hpp"

int main() { hostlet::application::run(hostlet::build_choices()); }
