// Where the programs a test starts listen: a loopback address of the test's own, so suites run
// side by side and two test runs on one machine never meet on a port.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace qorv::testing {

// 127.b.c.d made from this process's id: distinct for every test process alive on the machine
// (ctest runs each test in a process of its own), never 127.0.x.x, never the broadcast address.
const std::string& test_address();
// The platform.conf line that makes a collector listen on test_address() only.
std::string listen_line();
// Polls until nothing listens on test_address() at port (a collector of an earlier test with the
// same process id may still be ending); false after limit.
bool wait_address_free(uint16_t port, std::chrono::milliseconds limit);

// Moves this process (and what it starts from now on) into a network namespace of its own with
// loopback up, for the tests that need the fixed default addresses and ports. False, with
// nothing changed, where that is not permitted (not root).
bool enter_private_network();

}  // namespace qorv::testing
