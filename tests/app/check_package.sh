#!/usr/bin/env bash
# Builds the Debian package from a build folder and checks its contents and metadata: the
# programs, desktop entries, AppStream metainfo, icons, copyright, changelog and man pages, and
# lintian's verdict. Usage: check_package.sh BUILD_DIR
set -euo pipefail
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log"; exit 1; }
deb=$(ls "$out"/*.deb)

fail=0
contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/auscora ./usr/share/applications/auscora.desktop \
            ./usr/share/icons/hicolor/scalable/apps/auscora.svg \
            ./usr/bin/auscora-review ./usr/share/applications/auscora-review.desktop \
            ./usr/bin/auscora-analyze; do
  grep -q " $path\$" <<<"$contents" || { echo "missing from the package: $path"; fail=1; }
done
grep -q -E ' ./usr/(lib|include)/' <<<"$contents" && { echo "the package holds libraries or headers"; fail=1; }

[ "$(dpkg-deb -f "$deb" Package)" = auscora ] || { echo "wrong package name"; fail=1; }
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libqcustomplot2.1-qt6 libportaudio2 libsndfile1 libfftw3-single3; do
  grep -q "$lib" <<<"$depends" || { echo "Depends lacks $lib: $depends"; fail=1; }
done

desktop=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/applications/auscora.desktop)
for line in 'Type=Application' 'Exec=auscora' 'Icon=auscora'; do
  grep -qx "$line" <<<"$desktop" || { echo "desktop entry lacks $line"; fail=1; }
done
# The review program: offered for WAV files, started with the file; no default association.
review=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/applications/auscora-review.desktop)
for line in 'Type=Application' 'Exec=auscora-review %f' 'Icon=auscora' \
            'MimeType=audio/x-wav;audio/wav;audio/vnd.wave;audio/wave;'; do
  grep -qx "$line" <<<"$review" || { echo "review desktop entry lacks $line"; fail=1; }
done
grep -q 'mimeapps.list' <<<"$contents" && { echo "the package sets a default application"; fail=1; }
for name in auscora auscora-review; do
  dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/applications/$name.desktop" >"$out/$name.desktop"
  problems=$(desktop-file-validate "$out/$name.desktop" 2>&1) ||
    { echo "invalid desktop entry $name.desktop: $problems"; fail=1; }
done

dpkg-deb -x "$deb" "$out/root"
root=$out/root
version=$(dpkg-deb -f "$deb" Version)

# The copyright file, machine-readable, with the licences of all that the programs carry: the
# program's, the fonts' (whose licence must travel with them, in full) and the JSON library's.
copyright=$(cat "$root/usr/share/doc/auscora/copyright" 2>/dev/null) || copyright=""
[ "$(head -n 1 <<<"$copyright")" = \
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
  { echo "no machine-readable copyright file"; fail=1; }
for licence in GPL-3.0-or-later OFL-1.1 Expat; do
  grep -qx "License: $licence" <<<"$copyright" || { echo "copyright lacks $licence"; fail=1; }
done
for text in "resources/fonts/Oswald-Regular.ttf" " SIL OPEN FONT LICENSE Version 1.1" \
            " 5) The Font Software, modified or unmodified, in part or in whole," \
            " Permission is hereby granted, free of charge"; do
  grep -qF -- "$text" <<<"$copyright" || { echo "copyright lacks: $text"; fail=1; }
done

# The changelog's latest entry is this version.
first=$(gzip -dc "$root/usr/share/doc/auscora/changelog.gz" 2>/dev/null | head -n 1) || first=""
grep -q "^auscora ($version) " <<<"$first" ||
  { echo "changelog does not start with version $version: $first"; fail=1; }

# A man page for every program, compressed, that man renders without a complaint and that
# describes the program's options.
for program in $(ls "$root/usr/bin"); do
  page=$root/usr/share/man/man1/$program.1.gz
  [ -f "$page" ] || { echo "no man page for $program"; fail=1; continue; }
  rendered=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>"$out/man.err") || true
  [ -s "$out/man.err" ] && { echo "man $program: $(cat "$out/man.err")"; fail=1; }
  grep -q -E "^ *$program +- " <<<"$rendered" || { echo "man $program: no NAME line"; fail=1; }
  # Every option the program's --help lists (auscora itself takes none).
  [ "$program" = auscora ] && continue
  help=$(QT_QPA_PLATFORM=offscreen "$root/usr/bin/$program" --help 2>/dev/null) || true
  options=$(grep -oE '^ +(-[A-Za-z], )?--[a-z][a-z-]*' <<<"$help" | grep -oE -- '--[a-z][a-z-]*') ||
    { echo "$program --help lists no options"; fail=1; }
  for option in $options; do
    grep -qF -- "$option" <<<"$rendered" || { echo "man $program lacks $option"; fail=1; }
  done
done

# AppStream metainfo for each desktop entry, valid, naming this version's release; the icon in
# the sizes software centres and menus use.
for entry in auscora auscora-review; do
  metainfo=$(grep -l "<launchable type=\"desktop-id\">$entry.desktop</launchable>" \
             /dev/null "$root"/usr/share/metainfo/*.xml) || true
  [ -n "$metainfo" ] || { echo "no AppStream metainfo launches $entry.desktop"; fail=1; continue; }
  grep -q "<release version=\"$version\"" "$metainfo" ||
    { echo "$(basename "$metainfo") has no release $version"; fail=1; }
done
problems=$(appstreamcli validate --no-net --pedantic "$root"/usr/share/metainfo/*.xml 2>&1) ||
  { echo "appstreamcli validate: $problems"; fail=1; }
for size in 16 22 24 32 48 64 128 256 512; do
  icon=$root/usr/share/icons/hicolor/${size}x$size/apps/auscora.png
  file "$icon" 2>/dev/null | grep -q "PNG image data, $size x $size," ||
    { echo "no ${size}x$size PNG icon"; fail=1; }
done

# lintian, pedantic: no error and no warning (overrides carry their reasons).
report=$(lintian --pedantic "$deb" 2>&1) || true
grep -E '^[EW]: ' <<<"$report" && { echo "lintian reports errors or warnings"; fail=1; }

[ $fail -eq 0 ] && echo "package $(basename "$deb") is complete"
exit $fail
