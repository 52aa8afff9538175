#!/usr/bin/env bash
# Writes the zarvo man page from the program's own help texts: help2man
# reads `zarvo --help` and `zarvo --version`, and each command's --help
# becomes a subsection of COMMANDS, without the exit statuses when they are
# the same as the program's.
#
#   make-man-page.sh ZARVO OUTPUT
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 ZARVO OUTPUT" >&2; exit 1; }
program=$1
output=$2

# Help text as roff: a backslash is \e, a line that starts with . or ' is
# text, and - is a minus sign (so that options can be searched and copied).
roff() { sed -e 's/\\/\\e/g' -e "s/^[.']/\\\\&&/" -e 's/-/\\-/g'; }

main_help=$("$program" --help)
main_footer=$(sed -n '/^Exit status:/,$p' <<<"$main_help")
commands=$(awk '/^Subcommands:/ { on = 1; next } on && !/^  [^ ]/ { exit } on { print $1 }' <<<"$main_help")
[ -n "$commands" ] || { echo "make-man-page: no commands in $program --help" >&2; exit 1; }

include=$(mktemp)
partial="$output.partial"
trap 'rm -f "$include" "$partial"' EXIT
{
  echo "[COMMANDS]"
  for command in $commands; do
    help=$("$program" "$command" --help)
    [ -z "$main_footer" ] || [[ $help != *"$main_footer" ]] || help=${help%"$main_footer"}
    printf '.SS "zarvo %s"\n.nf\n' "$command"
    roff <<<"$help"
    printf '.fi\n'
  done
} >"$include"
help2man --no-info --section=1 --name="loan deductions for a payroll period" \
  --include="$include" --output="$partial" "$program"
mv "$partial" "$output"
