#include "fw_envimage.h"

int main(int argc, char* argv[]) {
  return fw_envimage_tool::run(argc, argv);
}
