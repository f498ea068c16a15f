#!/bin/sh
# Regenerates every PNG of the resources from its SVG source.
# Needs rsvg-convert (Debian: librsvg2-bin) and the Roboto font
# (Debian: fonts-roboto) for the pictures that carry text.
set -eu

src=$(cd "$(dirname "$0")" && pwd)
res=$(dirname "$src")

command -v rsvg-convert >/dev/null 2>&1 || {
    echo "rsvg-convert not found (install librsvg2-bin)" >&2
    exit 1
}
if command -v fc-list >/dev/null 2>&1 && ! fc-list : family | grep -qi '^Roboto'; then
    echo "warning: font Roboto not installed; text will be drawn with a fallback font" >&2
fi

# render SOURCE.svg OUTPUT.png WIDTH HEIGHT
render() {
    rsvg-convert --width "$3" --height "$4" --output "$2" "$1"
    echo "$2 ($3x$4)"
}

render "$src/splash.svg"    "$res/splash.png"    260 160
render "$src/logo.svg"      "$res/logo.png"      132 34
render "$src/separator.svg" "$res/separator.png" 3   34

for icon in plus minus trash edit1 printer forms1 forms2 blanks blankedit \
            export load save text-box table qr; do
    render "$src/$icon.svg" "$res/res/$icon.png" 512 512
done

render "$src/radioButton.svg"   "$res/res/radioButton.png"   20 20
render "$src/radioButtonCh.svg" "$res/res/radioButtonCh.png" 20 20
render "$src/checkBox.svg"      "$res/res/checkBox.png"      18 18
render "$src/checkBoxCh.svg"    "$res/res/checkBoxCh.png"    18 18
render "$src/arrow_up.svg"      "$res/res/arrow_up.png"      22 13
render "$src/arrow_down.svg"    "$res/res/arrow_down.png"    22 13

# The program icon's source sits next to its renderings.
render "$res/tavril.svg" "$res/tavril.png"    48 48
render "$res/tavril.svg" "$res/tavril-32.png" 32 32
render "$res/tavril.svg" "$res/tavril-16.png" 16 16
python3 "$src/make_ico.py"
