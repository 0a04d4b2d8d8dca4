#!/usr/bin/env bash
# The program's layers: every file of a folder includes only its own folder's headers and those
# of the folders below it (the table), and the pure cores' programs link neither Qt nor the audio
# libraries. Usage: check_layers.sh SOURCE_DIR [PROGRAM...]   (the programs are checked with ldd)
set -uo pipefail
root=$1
shift

# folder: the folders it may use
declare -A may_use=(
  [dsp]=""
  [resources]=""
  [analysis]="dsp"
  [training]="analysis dsp"
  [audio]=""
  [recording]="audio analysis dsp"
  [live]="audio analysis dsp"
  [review]="recording audio analysis dsp resources"
  [app]="review recording live audio analysis dsp resources"
)

fail=0
for folder in "${!may_use[@]}"; do
  [ -d "$root/$folder" ] || continue
  while IFS= read -r -d '' file; do
    while IFS= read -r used; do
      [ "$used" = "$folder" ] && continue
      [ -n "${may_use[$used]+known}" ] || continue  # not one of the program's folders
      case " ${may_use[$folder]} " in
        *" $used "*) ;;
        *)
          echo "${file#"$root"/} includes $used/, which $folder/ may not use"
          fail=1
          ;;
      esac
    done < <(sed -n -E 's|^[[:space:]]*#[[:space:]]*include[[:space:]]*"([a-z_]+)/.*|\1|p' "$file")
  done < <(find "$root/$folder" -type f \( -name '*.cpp' -o -name '*.hpp' \) -print0)
done

# The pure cores build on the standard library and their own few libraries only.
for program in "$@"; do
  linked=$(ldd "$program" 2>&1) || { echo "ldd $program: $linked"; fail=1; continue; }
  if grep -E -o 'lib(Qt6[A-Za-z]*|qcustomplot[^ ]*|portaudio|asound|jack)[^ ]*\.so[^ ]*' \
      <<<"$linked" | sort -u | sed "s|^|$(basename "$program") links |"; then
    fail=1
  fi
done

[ $fail -eq 0 ] && echo "layers hold"
exit $fail
