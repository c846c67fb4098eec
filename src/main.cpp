#include "application.hpp"
#include "build_choices.hpp"

int main() {
    hostlet::application::hold_stop_signals();
    hostlet::application::run(hostlet::build_choices());
}
