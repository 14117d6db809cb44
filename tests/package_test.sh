#!/usr/bin/env bash
# Makes the .deb of a built tree with CPack, has lintian check it, unpacks it into a scratch root with
# dpkg -x, and checks that the program runs from there and that the manual page, the completion
# scripts and the package's copyright and changelog are in place.
# Usage: tests/package_test.sh BUILD_DIR        (exit 77: skipped, no dpkg-deb)
set -euo pipefail

if ! command -v dpkg-deb >/dev/null; then
  echo "dpkg-deb is not installed; skipping"
  exit 77
fi
if ! command -v lintian >/dev/null; then
  echo "lintian is not installed: install the Debian package lintian (scripts/e2e-packages does)"
  exit 1
fi
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" ||
  { cat "$scratch/cpack.log"; exit 1; }
debs=("$scratch"/out/*.deb)
[[ ${#debs[@]} == 1 && -f ${debs[0]} ]] || { echo "expected one .deb, found: ${debs[*]}"; exit 1; }
deb=${debs[0]}
echo "made $(basename "$deb")"

[[ $(dpkg-deb -f "$deb" Package) == quarnel ]] || { echo "wrong package name"; exit 1; }
# The program opens libcurl and libidn2 at run time, where dpkg-shlibdeps cannot see them.
for library in libcurl4 libidn2-0; do
  [[ $(dpkg-deb -f "$deb" Depends) == *"$library"* ]] || { echo "the package does not depend on $library"; exit 1; }
done
# Errors fail the test; warnings are shown, for a maintainer to judge.
lintian --fail-on error --tag-display-limit 0 "$deb" || { echo "lintian found errors in the package"; exit 1; }
dpkg-deb -x "$deb" "$scratch/root"

for file in usr/bin/quarnel usr/share/man/man1/quarnel.1.gz usr/share/bash-completion/completions/quarnel \
            usr/share/zsh/vendor-completions/_quarnel usr/share/fish/vendor_completions.d/quarnel.fish \
            usr/share/doc/quarnel/copyright usr/share/doc/quarnel/changelog.gz; do
  [[ -f $scratch/root/$file ]] || { echo "missing from the package: /$file"; exit 1; }
done

package_version=$(dpkg-deb -f "$deb" Version)
version=$("$scratch/root/usr/bin/quarnel" version)
[[ $version =~ ^quarnel\ ([^ ]+)\ \([a-z0-9]+/[a-z0-9]+\)$ && ${BASH_REMATCH[1]} == "$package_version" ]] ||
  { echo "the package's version $package_version is not the one the program prints: $version"; exit 1; }
cmp <("$scratch/root/usr/bin/quarnel" completion bash) "$scratch/root/usr/share/bash-completion/completions/quarnel" ||
  { echo "the packaged bash script is not what the packaged program prints"; exit 1; }
echo "ran: $version"
