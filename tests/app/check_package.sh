#!/usr/bin/env bash
# Builds the Debian package from a build folder and checks its contents and metadata.
# Usage: check_package.sh BUILD_DIR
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

[ $fail -eq 0 ] && echo "package $(basename "$deb") is complete"
exit $fail
