// SPDX-License-Identifier: GPL-3.0-or-later
// A rigctld stand-in that misbehaves, for measuring the window beside it: listens on a loopback
// port until killed, and prints its address ("127.0.0.1:PORT") once it listens.
//   rig_stub silent|garbage|slow|flood

#include "rig_servers.h"

#include <cstdio>
#include <cstring>
#include <map>

int main(int argc, char** argv) {
    const std::map<std::string, BrokenRigServer::Kind> kinds{{"silent", BrokenRigServer::Silent},
                                                             {"garbage", BrokenRigServer::Garbage},
                                                             {"slow", BrokenRigServer::Slow},
                                                             {"flood", BrokenRigServer::Flood}};
    const auto kind = argc == 2 ? kinds.find(argv[1]) : kinds.end();
    if (kind == kinds.end()) {
        std::fprintf(stderr, "usage: rig_stub silent|garbage|slow|flood\n");
        return 2;
    }
    BrokenRigServer server(kind->second);
    std::printf("%s\n", server.Address().c_str());
    std::fflush(stdout);
    for (;;)
        pause();
}
