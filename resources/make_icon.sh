#!/bin/bash
# Writes the program icon: one 32x32 image in 16 colours (4 bits per pixel,
# the standard VGA palette), a navy tile with a white arrow dropping into a
# yellow tray, with transparent rounded corners.
#
#   resources/make_icon.sh OUT.ico
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 OUT.ico" >&2; exit 2; }

SIZE=32
# Palette indices.
BLACK=0 NAVY=4 GRAY=8 YELLOW=11 WHITE=15
TRANSPARENT=-1

inside_rounded() {  # x y -> true inside the tile (corner radius 4)
  local x=$1 y=$2 cx cy
  ((x >= 1 && x <= 30 && y >= 1 && y <= 30)) || return 1
  cx=$x cy=$y
  ((cx < 5)) && cx=$((5 - cx)) || { ((cx > 26)) && cx=$((cx - 26)) || cx=0; }
  ((cy < 5)) && cy=$((5 - cy)) || { ((cy > 26)) && cy=$((cy - 26)) || cy=0; }
  ((cx * cx + cy * cy <= 16))
}

pixel() {  # x y -> sets P to a palette index or TRANSPARENT
  local x=$1 y=$2
  if ! inside_rounded "$x" "$y"; then P=$TRANSPARENT; return; fi
  if ! inside_rounded $((x - 1)) "$y" || ! inside_rounded $((x + 1)) "$y" ||
    ! inside_rounded "$x" $((y - 1)) || ! inside_rounded "$x" $((y + 1)); then
    P=$BLACK; return
  fi
  # Arrow: shaft, then a head narrowing to a point.
  if ((y >= 5 && y <= 13 && x >= 13 && x <= 18)); then P=$WHITE; return; fi
  if ((y >= 14 && y <= 21)); then
    local half=$((21 - y))
    if ((x >= 15 - half && x <= 16 + half)); then P=$WHITE; return; fi
  fi
  # Tray: a yellow bowl with a gray rim.
  if ((y >= 23 && y <= 26 && (x == 6 || x == 25))); then
    P=$GRAY; return
  fi
  if ((y >= 25 && y <= 27 && x >= 6 && x <= 25)); then P=$YELLOW; return; fi
  P=$NAVY
}

out=""
emit() {  # little-endian value of $2 bytes
  local v=$1 n=$2 i hex
  for ((i = 0; i < n; i++)); do
    printf -v hex '\\x%02x' $(((v >> (8 * i)) & 255))
    out+=$hex
  done
}

XOR_BYTES=$((SIZE * SIZE / 2))
AND_BYTES=$((SIZE * 4))
IMAGE_BYTES=$((40 + 16 * 4 + XOR_BYTES + AND_BYTES))

# ICONDIR and its one entry.
emit 0 2; emit 1 2; emit 1 2
emit $SIZE 1; emit $SIZE 1; emit 16 1; emit 0 1; emit 1 2; emit 4 2
emit $IMAGE_BYTES 4; emit 22 4
# BITMAPINFOHEADER: the height counts the colour image and the mask.
emit 40 4; emit $SIZE 4; emit $((SIZE * 2)) 4; emit 1 2; emit 4 2; emit 0 4
emit $((XOR_BYTES + AND_BYTES)) 4; emit 0 4; emit 0 4; emit 16 4; emit 0 4
# Palette, as blue, green, red, 0.
for rgb in 000000 800000 008000 808000 000080 800080 008080 c0c0c0 \
  808080 ff0000 00ff00 ffff00 0000ff ff00ff 00ffff ffffff; do
  emit $((16#${rgb:4:2})) 1; emit $((16#${rgb:2:2})) 1; emit $((16#${rgb:0:2})) 1; emit 0 1
done

# Rows bottom-up: the colour image (two pixels a byte), then the mask.
declare -a index
for ((y = 0; y < SIZE; y++)); do
  for ((x = 0; x < SIZE; x++)); do
    pixel $x $y
    index[y * SIZE + x]=$P
  done
done
for ((y = SIZE - 1; y >= 0; y--)); do
  for ((x = 0; x < SIZE; x += 2)); do
    a=${index[y * SIZE + x]} b=${index[y * SIZE + x + 1]}
    ((a < 0)) && a=0
    ((b < 0)) && b=0
    emit $((a * 16 + b)) 1
  done
done
for ((y = SIZE - 1; y >= 0; y--)); do
  for ((x = 0; x < SIZE; x += 8)); do
    bits=0
    for ((k = 0; k < 8; k++)); do
      ((index[y * SIZE + x + k] < 0)) && bits=$((bits | (128 >> k)))
    done
    emit $bits 1
  done
done

tmp="$1.tmp.$$"
printf "$out" >"$tmp"
mv -f "$tmp" "$1"
