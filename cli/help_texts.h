// The texts of zarvo's help beyond its options: for the program and for
// each command, its notes, exit statuses and examples, and the environment
// it reads. The one source of them: --help prints them and the man page
// (make-man-page.sh) is made from that help.
#pragma once

#include <string>
#include <string_view>

namespace zarvo::cli {

// The footer of the program's own --help: its exit statuses as every
// command shares them, examples and the environment it reads, each a
// section ("Exit status:", "Examples:", "Environment:").
std::string program_footer();

// The footer of `command`'s --help: notes, if any, its own exit statuses
// and its examples. Empty for a name that is no command.
std::string command_footer(std::string_view command);

}  // namespace zarvo::cli
