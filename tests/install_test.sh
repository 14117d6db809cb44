#!/usr/bin/env bash
# Installs a built tree into scratch prefixes with `cmake --install` and checks what lands there: by
# default exactly the program, its manual page, its completion scripts and its copyright and changelog,
# the program stripped; the sandbox and its seed only when their component is asked for.
# Usage: tests/install_test.sh BUILD_DIR
set -euo pipefail

build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The files under a prefix, one a line, in a fixed order.
installed() { (cd "$1" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort); }

# Fails unless the program at $1 has neither a symbol table nor debug information.
expect_stripped() {
  if readelf -S --wide "$1" | grep -Eq '\.(symtab|debug_[a-z]+) '; then
    echo "installed unstripped: $1"
    exit 1
  fi
}

expect_files() {
  local prefix=$1
  shift
  diff <(printf '%s\n' "$@" | LC_ALL=C sort) <(installed "$prefix") ||
    { echo "under $prefix: '<' expected and missing, '>' installed and not expected"; exit 1; }
}

cmake --install "$build" --prefix "$scratch/default" >/dev/null
expect_files "$scratch/default" bin/quarnel share/man/man1/quarnel.1.gz \
  share/bash-completion/completions/quarnel share/zsh/vendor-completions/_quarnel \
  share/fish/vendor_completions.d/quarnel.fish share/doc/quarnel/copyright share/doc/quarnel/changelog.gz
expect_stripped "$scratch/default/bin/quarnel"
"$scratch/default/bin/quarnel" version >/dev/null

cmake --install "$build" --prefix "$scratch/sandbox" --component sandbox >/dev/null
expect_files "$scratch/sandbox" bin/quarnel-sandbox share/quarnel-sandbox/seed.json
expect_stripped "$scratch/sandbox/bin/quarnel-sandbox"
"$scratch/sandbox/bin/quarnel-sandbox" --help >/dev/null
echo "installed: $(installed "$scratch/default" | tr '\n' ' ')"
