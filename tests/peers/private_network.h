// private_network.h: moves the test process into a network namespace of its own with only its
// loopback up. The site origin rule allows a few well-known ports only, so a mock site listens
// on 127.0.0.1:8000; inside the namespace parallel tests never compete for that port and no
// other program can answer it. Needs root (the test machines run as root).
#pragma once

// Call before any thread starts (a namespace-scope initialiser of the test file): only the
// calling thread moves, and threads it starts later follow it. Ends the process when it fails.
bool enter_private_network();
