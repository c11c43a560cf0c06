#!/usr/bin/env bash
# The English translation against the sources. The sources' texts for the user are Chinese and
# marked for translation (tr(), QCoreApplication::translate, QT_TRANSLATE_NOOP, and the core's
# MTS_TR / MTS_TR_NOOP); translations/mtsconverter_en.ts holds their English.
#
#   scripts/check-translations.sh           fails when a marked text of the sources is missing from
#                                           the file or not finished there, or when the file holds a
#                                           text the sources no longer have
#   scripts/check-translations.sh --update  writes the sources' texts into the file instead (new
#                                           ones unfinished, for a translator to fill in)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ts="$here/translations/mtsconverter_en.ts"

lupdate="${LUPDATE:-}"
if [ -z "$lupdate" ]; then
  for candidate in "$(qtpaths6 --query QT_HOST_BINS 2>/dev/null)/lupdate" /usr/lib/qt6/bin/lupdate; do
    if [ -x "$candidate" ]; then lupdate="$candidate"; break; fi
  done
fi
if [ -z "$lupdate" ]; then
  echo "check-translations: Qt 6 lupdate not found (package qt6-l10n-tools; scripts/setup.sh installs it)" >&2
  exit 2
fi

# Run lupdate over the sources into $1.
update() {
  "$lupdate" -silent -locations none -no-ui-lines \
    -source-language zh_CN -target-language en_US \
    -tr-function-alias QT_TRANSLATE_NOOP+=MTS_TR_NOOP,translate+=MTS_TR \
    "$here/src" -ts "$1"
}

if [ "${1:-}" = "--update" ]; then
  update "$ts"
  exit 0
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$ts" "$work/check.ts"
update "$work/check.ts"

# Context and source text of every entry whose translation is unfinished (new or not yet
# translated) or vanished/obsolete (no longer in the sources).
problems="$(awk '
  /<name>/ { sub(/.*<name>/, ""); sub(/<\/name>.*/, ""); context = $0 }
  /<source>/ { source = ""; collecting = 1 }
  collecting { source = source (source == "" ? "" : "\\n") $0; if (/<\/source>/) collecting = 0 }
  /<translation[^>]*type="(unfinished|vanished|obsolete)"/ {
    match($0, /type="[a-z]+"/); kind = substr($0, RSTART + 6, RLENGTH - 7)
    gsub(/ *<\/?source>/, "", source)
    print "  " kind " [" context "] " source
  }' "$work/check.ts")"

if [ -n "$problems" ]; then
  echo "check-translations: translations/mtsconverter_en.ts does not match the sources:" >&2
  echo "$problems" >&2
  echo "Run scripts/check-translations.sh --update, then translate the unfinished entries." >&2
  exit 1
fi
echo "check-translations: every marked text has its English translation"
