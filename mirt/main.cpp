#include <string>
#include <vector>

#include "platform/machine.h"
#include "mirt/startup.h"

int main(int argc, char** argv) {
  pc::power_on(argv);
  mirt::run_node(std::vector<std::string>(argv, argv + argc));
}
