#include <string>
#include <vector>

#include "platform/machine.h"
#include "zorv/startup.h"

int main(int argc, char** argv) {
  pc::power_on(argv);
  zorv::run_node(std::vector<std::string>(argv, argv + argc));
}
