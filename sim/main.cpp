// marrowtide-sim: a virtual Astro-Physics GTO mount on a pseudo-terminal.

#include "SimOptions.h"
#include "SimServer.h"

int main(int argc, char** argv)
{
    const sim::SimOptions options = sim::ParseOptions(argc, argv);
    sim::SimServer server(options);
    return server.Run();
}
