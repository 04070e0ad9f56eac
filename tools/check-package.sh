#!/usr/bin/env bash
# Builds the Debian package (make package), checks it with lintian (an error
# fails; warnings are shown), installs it with apt-get, runs
# the installed /usr/bin/clipcorpus on the demo's sample folder in a fresh
# temporary folder, reads its man page, then removes the package and checks
# that nothing of it is left. Needs root, or sudo.
set -euo pipefail
cd "$(dirname "$0")/.."
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
user=4d1c2f

tools/install-deps.sh --for "the package check" lintian
make package
debs=(build-package/clipcorpus_*.deb)
[ ${#debs[@]} -eq 1 ] || { echo "check-package: expected one package, found: ${debs[*]}" >&2; exit 1; }
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
echo "check-package: $deb"
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"

# The changelog's newest entry is this version.
changelog_version=$(sed -n '1s/^clipcorpus (\([^)]*\)).*/\1/p' doc/debian/changelog)
[ "$changelog_version" = "$version" ] ||
  { echo "check-package: doc/debian/changelog starts at '$changelog_version', the package is $version" >&2; exit 1; }

# Debian's own checker: any error fails, warnings and notes are shown.
echo "\$ lintian --info --display-info $deb"
lintian_output=$(lintian --info --display-info "$deb" 2>&1) || true
[ -z "$lintian_output" ] || echo "$lintian_output"
if grep -q '^E: ' <<<"$lintian_output"; then
  echo "check-package: lintian reports errors" >&2
  exit 1
fi
echo "check-package: lintian: $(grep -c '^E: ' <<<"$lintian_output" || true) errors," \
  "$(grep -c '^W: ' <<<"$lintian_output" || true) warnings"

depends=$(dpkg-deb -f "$deb" Depends)
for library in libsndfile1 libsoxr0 libstdc++6; do
  grep -q "\b$library\b" <<<"$depends" ||
    { echo "check-package: Depends lacks $library: $depends" >&2; exit 1; }
done

installed() { dpkg-query -W -f='${Status}' clipcorpus 2>/dev/null | grep -q "install ok installed"; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/clipcorpus-package.XXXXXX")
cleanup() {
  rm -rf "$scratch"
  if installed; then $sudo apt-get remove -y -qq clipcorpus >/dev/null || true; fi
}
trap cleanup EXIT
if installed; then
  echo "check-package: removing the clipcorpus package left installed before"
  $sudo apt-get remove -y -qq clipcorpus
fi

DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "./$deb"
installed || { echo "check-package: the package is not installed" >&2; exit 1; }

echo "\$ /usr/bin/clipcorpus --version"
line=$(/usr/bin/clipcorpus --version)
echo "$line"
case $line in
  "clipcorpus $version (libsndfile-"*", libsoxr-"*")") ;;
  *) echo "check-package: unexpected version line" >&2; exit 1 ;;
esac

# The demo's sample folder, converted by the installed program alone.
build-package/make_sample "$scratch/run" "$user"
(
  cd "$scratch/run"
  echo "\$ clipcorpus $user    (in a fresh temporary folder)"
  env -i PATH=/usr/bin:/bin clipcorpus "$user"
)
# Every clip file of the sample is listed once in its metadata.
clips=$(find "$scratch/run/audio_files/$user" -type f ! -name "$user-metadata.txt" | wc -l)
corpus=$scratch/run/filelists
for list in ljs_audio_text_train_filelist.txt ljs_audio_text_val_filelist.txt \
            ljs_audio_text_test_filelist.txt metadata.csv; do
  [ -f "$corpus/$list" ] || { echo "check-package: no $list" >&2; exit 1; }
done
[ "$(wc -l <"$corpus/metadata.csv")" -eq "$clips" ] &&
  [ "$(cat "$corpus"/ljs_audio_text_{train,val}_filelist.txt | wc -l)" -eq "$clips" ] &&
  [ "$(ls "$corpus/wavs" | wc -l)" -eq "$clips" ] ||
  { echo "check-package: expected $clips clips in the corpus" >&2; exit 1; }
for wav in "$corpus"/wavs/*; do
  [ "$(head -c 4 "$wav")" = RIFF ] || { echo "check-package: $wav is not a WAV file" >&2; exit 1; }
done
echo "check-package: the installed program made a corpus of $clips clips"

# Docker-style images drop /usr/share/man at install (dpkg path-exclude);
# then the page is read from the package file instead.
page=/usr/share/man/man1/clipcorpus.1.gz
if [ -f "$page" ]; then
  echo "\$ man -P cat clipcorpus | head"
  MANWIDTH=80 man -P cat clipcorpus >"$scratch/page.txt"
else
  exclusions=$(grep -hs '^path-exclude' /etc/dpkg/dpkg.cfg.d/* || true)
  grep -q '/usr/share/man' <<<"$exclusions" ||
    { echo "check-package: $page is not installed" >&2; exit 1; }
  echo "check-package: dpkg excludes /usr/share/man here ($exclusions); reading the packaged page"
  dpkg-deb --fsys-tarfile "$deb" | tar -xO ".$page" >"$scratch/clipcorpus.1.gz"
  echo "\$ man -P cat -l clipcorpus.1.gz | head    (the page from $deb)"
  MANWIDTH=80 man -P cat -l "$scratch/clipcorpus.1.gz" >"$scratch/page.txt"
fi
head "$scratch/page.txt"
grep -q '^NAME$' "$scratch/page.txt" || { echo "check-package: man shows no page" >&2; exit 1; }

$sudo apt-get remove -y -q clipcorpus
if installed || [ -e /usr/bin/clipcorpus ] || [ -e "$page" ]; then
  echo "check-package: the package is still there after removal" >&2
  exit 1
fi
echo "check-package: installed, ran, read and removed $deb"
