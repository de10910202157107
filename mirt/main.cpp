#include <string>
#include <vector>

#include "mirt/startup.h"
#include "platform/machine.h"

int main(int argc, char** argv) {
  pc::power_on(argv);
  mirt::run_node(std::vector<std::string>(argv, argv + argc));
}
