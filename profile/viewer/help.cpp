// The help command: prints another command's usage text through docopt's
// own help handling, which ends the process with status 0.
#include "subprogram.h"

namespace quorvane::profiler {
namespace {

class Help final : public Subprogram {
public:
  Help() : Subprogram("help") {}

  void run(const Arguments& arguments, const Arguments&) override {
    Subprogram& command = findSubprogram(arguments.at("<command>").asString());
    docopt::docopt(command.usage(), {"--help"}, true, "", true);
    throw Exception("The help text of " + std::string(command.name) + " was not printed.");
  }

  const char* usage() const override { return "Usage: help <command>"; }
};

Help help;

} // namespace
} // namespace quorvane::profiler
