#!/usr/bin/env bash
# Every statement is the store's (store/): no other part writes SQL or asks
# which backend it talks to. Reads the C++ files under each PATH and names,
# as FILE:LINE, every line outside a comment holding
#   - a string literal that starts or carries a statement (SELECT, INSERT
#     INTO, DELETE FROM, UPDATE ... SET, CREATE/ALTER/DROP TABLE or INDEX,
#     BEGIN, COMMIT, ROLLBACK, SAVEPOINT, PRAGMA, ...), or
#   - a test of the backend: backend() ==/!=, or a comparison with "sqlite"
#     or "postgres".
# Exits 1 when it found any, 0 when none, 2 on a usage error.
#
# With --expect-at FILE:LINE it checks the check itself: it exits 0 only
# when the paths hold a refusal and one of the lines it names is FILE:LINE.
set -uo pipefail

. "$(dirname "$0")/source_lines.sh"

# Upper-case keywords only: the messages' English ("before the commit")
# is in lower case, and every statement of the project is written in
# upper case.
statement='"([^"\\]|\\.)*\b(SELECT|INSERT[[:space:]]+(OR[[:space:]]+[A-Z]+[[:space:]]+)?INTO|DELETE[[:space:]]+FROM|UPDATE[[:space:]]+[A-Za-z_]+[[:space:]]+SET|(CREATE|ALTER|DROP)[[:space:]]+(TABLE|INDEX|VIEW|TRIGGER)|BEGIN|COMMIT|ROLLBACK|SAVEPOINT|PRAGMA|VACUUM|TRUNCATE|DECLARE[[:space:]]+[A-Za-z_]+[[:space:]]+CURSOR)\b'
backend='backend\(\)[[:space:]]*[!=]=|[!=]=[[:space:]]*"(sqlite|postgres)"|"(sqlite|postgres)"[[:space:]]*[!=]='

found=$(matching_lines "$statement" "$backend")
verdict "$found" "SQL text or a test of the backend outside store/ (the store's interface and dialect hold them):"
