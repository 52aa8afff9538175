#!/usr/bin/env bash
# Writes the zarvo man page from the program's own help texts: help2man
# reads `zarvo --help` and `zarvo --version`; each command's --help becomes
# a subsection of COMMANDS, and the sections of the program's help after its
# commands ("Exit status:", "Examples:", "Environment:") become the page's
# EXIT STATUS, EXAMPLES and ENVIRONMENT, as they are written.
#
#   make-man-page.sh ZARVO OUTPUT
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 ZARVO OUTPUT" >&2; exit 1; }
program=$(realpath "$1")
output=$2

# Help text as roff: a backslash is \e, a line that starts with . or ' is
# text, and - is a minus sign (so that options can be searched and copied).
roff() { sed -e 's/\\/\\e/g' -e "s/^[.']/\\\\&&/" -e 's/-/\\-/g'; }

main_help=$("$program" --help)
commands=$(awk '/^Subcommands:/ { on = 1; next } on && !/^  [^ ]/ { exit } on { print $1 }' <<<"$main_help")
[ -n "$commands" ] || { echo "make-man-page: no commands in $program --help" >&2; exit 1; }

# The section of the program's help titled $1, without its title and its
# indentation, up to the next section.
section() {
  awk -v title="$1:" '$0 == title { on = 1; next } on && /^[^ ].*:$/ { exit } on' <<<"$main_help" |
    sed -e 's/^  //' -e '${/^$/d}'
}

work=$(mktemp -d)
partial="$output.partial"
trap 'rm -rf "$work" "$partial"' EXIT
include=$work/include
{
  echo "[COMMANDS]"
  for command in $commands; do
    printf '.SS "zarvo %s"\n.nf\n' "$command"
    "$program" "$command" --help | roff
    printf '.fi\n'
  done
  for title in "Exit status" "Examples" "Environment"; do
    text=$(section "$title")
    [ -n "$text" ] || { echo "make-man-page: no \"$title:\" in $program --help" >&2; exit 1; }
    printf '[%s]\n.nf\n' "${title^^}"
    roff <<<"$text"
    printf '.fi\n'
  done
} >"$include"

# help2man is shown the program's help up to those sections, which the
# include gives in full.
wrapper=$work/zarvo
cat >"$wrapper" <<WRAPPER
#!/bin/sh
if [ "\$1" = --help ]; then "$program" --help | sed '/^Exit status:\$/,\$d'; else exec "$program" "\$@"; fi
WRAPPER
chmod +x "$wrapper"
help2man --no-info --section=1 --name="loan deductions for a payroll period" \
  --include="$include" --output="$partial" "$wrapper"
mv "$partial" "$output"
