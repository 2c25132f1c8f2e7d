#!/usr/bin/env bash
# Every event handler the project's documents name in backticks (a name ending in Click,
# Change, Timer, ...) is a name in src/, also where a table drives the items: a handler folded
# into a shared one would otherwise leave the documents naming code that is not there. Three
# names have no counterpart on Linux and are left out.
#
#   handler_names_test.sh DOCS_FOLDER SOURCE_FOLDER
set -euo pipefail
docs=${1:?documents folder}
src=${2:?source folder}
shopt -s nullglob
pieces=("$docs"/piece-0*.md)
if [ ${#pieces[@]} -eq 0 ]; then
  echo "no piece-0*.md in $docs"
  exit 1
fi
names=$(grep -oh '`[A-Za-z0-9_]*\(Click\|Change\|Timer\|DblClick\|KeyDown\|KeyPress\|MouseDown\|MouseMove\|Create\|Show\|Close\|CloseQuery\|Resize\|Paint\)`' "${pieces[@]}" |
        tr -d '`' | sort -u | grep -v -x -E 'edSendChange|Destroy|WMNCPaint' || true)
count=$(printf '%s\n' "$names" | grep -c . || true)
# The documents name well over a hundred handlers; a handful means the pattern went wrong.
if [ "$count" -lt 50 ]; then
  echo "only $count handler names found in $docs"
  exit 1
fi
missing=()
for n in $names; do
  grep -rqw --include='*.cpp' --include='*.h' -- "$n" "$src" || missing+=("$n")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "${#missing[@]} of $count handler names are not names in $src:"
  printf '  %s\n' "${missing[@]}"
  exit 1
fi
echo "$count handler names, each a name in $src"
