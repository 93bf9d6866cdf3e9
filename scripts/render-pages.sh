#!/usr/bin/env bash
# Renders every page of the installer in every language to PNG files, so that the skin can be
# checked by eye: welcome, settings, running, success and failure pages of the main window, every
# message-box kind, and the launch splash.
#   bash scripts/render-pages.sh                 # all twenty languages into build/pages/
#   bash scripts/render-pages.sh german thai     # only these languages (names of the language files)
# Output: build/pages/<language>/<page>.png and build/pages/splash.png.
# Uses kv-ui-preview from the build (bash scripts/build.sh first) and the skin folder res/skin, so
# edits to the skin show without a rebuild. Pages are painted off-screen; when no display is set
# and Xvfb is installed the run goes through xvfb-run, as a desktop session would.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${KV_BUILD_DIR:-build}
PREVIEW=$ROOT/$BUILD_DIR/bin/kv-ui-preview
SKIN=$ROOT/res/skin
OUT=$ROOT/$BUILD_DIR/pages

if [ -z "${DISPLAY:-}" ] && [ -z "${KV_RENDER_UNDER_XVFB:-}" ] && command -v xvfb-run > /dev/null; then
  KV_RENDER_UNDER_XVFB=1 exec xvfb-run -a "$0" "$@"
fi
[ -x "$PREVIEW" ] || { echo "render-pages: $PREVIEW is missing; run scripts/build.sh first" >&2; exit 2; }
command -v xmllint > /dev/null || { echo "render-pages: xmllint is missing (libxml2-utils)" >&2; exit 2; }

# Language files in the order of the language list (its item index is the position here).
LANGS=(english japanese chinese spanish german french russian portuguese arabic italiano
       chinesetrad korean nederland indonesian turkish hindi thai malay swedish czech)
if [ $# -gt 0 ]; then WANTED=("$@"); else WANTED=("${LANGS[@]}"); fi

# text <language file> <key>: a text of the language file, with the XML entities resolved.
text() {
  xmllint --xpath "string(//Label[@name='$2']/@text)" "$1"
}

preview() {  # preview <out.png> <options...>
  local out=$1
  shift
  if ! "$PREVIEW" --dir "$SKIN" --fontconf fonts.conf --png "$out" "$@" > "$out.log" 2>&1; then
    echo "render-pages: failed: $out (see $out.log)" >&2
    failures=$((failures + 1))
    return 0
  fi
  # Keep the log only when the toolkit complained about the layout.
  if grep -q -E "unknown|not loaded|not built|could not" "$out.log"; then
    echo "render-pages: warnings for $out:" >&2
    grep -E "unknown|not loaded|not built|could not" "$out.log" | sort -u | sed 's/^/  /' >&2
  else
    rm -f "$out.log"
  fi
}

# Message-box kinds: description, question, yes and no keys; whether the no button and the icon show.
#   kind  des                        que                         yes            no            no-button icon
BOXES=(
  "0  ReplaceDesText            ReplaceQueText            ReplaceText    CancelText    1 warn"
  "1  -                         -                         -              -             1 warn"
  "2  CancelDesText             CancelQueText             ContinueText   CancelText    1 none"
  "3  AppExistDesText           AppExistQueText           OkButtonText   NoText        0 warn"
  "4  PathErrorDesText          -                         OkButtonText   -             0 warn"
  "6  InstallRunTimeOutDesText  InstallRunTimeOutQueText  ConfirmText    CancelText    0 warn"
  "7  MD5FailDesText            MD5FailQueText            ConfirmText    CancelText    0 warn"
  "8  UrlFailDexText            UrlFailQueText            ConfirmText    CancelText    0 warn"
  "9  InternetFailDesText       InternetFailQueText       ConfirmText    CancelText    0 warn"
  "10 InternetTimeoutDesText    InternetTimeoutQueText    ConfirmText    CancelText    0 warn"
  "11 NoEnoughSpaceDesText      -                         OkButtonText   -             0 warn"
  "12 ClickShortcutToLaunchText -                         ConfirmText    -             0 warn"
  "13 -                         -                         -              -             1 warn"
  "14 NotSupportCountryText     -                         ConfirmText    -             0 exclamation"
)

# Two things the window code sets at run time are rendered from copies of the skin: the country
# box's icon, and the bottom row's inset of the languages whose licence line takes two lines.
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
EXCL_SKIN=$TMP/exclamation
INSET8_SKIN=$TMP/inset8
cp -r "$SKIN" "$EXCL_SKIN"
cp -r "$SKIN" "$INSET8_SKIN"
sed -i 's/skin\\message_warn\.png/skin\\message_exclamation.png/' "$EXCL_SKIN/MessageBox.xml"
sed -i '/name="layout_bottom_set"/s/inset="0,16,0,16"/inset="0,8,0,8"/' "$INSET8_SKIN/InstallSetting.xml"
grep -q 'name="layout_bottom_set".*inset="0,8,0,8"' "$INSET8_SKIN/InstallSetting.xml" ||
  { echo "render-pages: cannot find the bottom row's inset" >&2; exit 2; }

failures=0
mkdir -p "$OUT"
for lang in "${WANTED[@]}"; do
  index=-1
  for i in "${!LANGS[@]}"; do [ "${LANGS[$i]}" = "$lang" ] && index=$i; done
  [ "$index" -ge 0 ] || { echo "render-pages: unknown language $lang" >&2; exit 1; }
  file=language/language_$lang.xml
  dir=$OUT/$lang
  mkdir -p "$dir"
  main=(--layout InstallMainWnd.xml --lang "$file" --select "language_combox=$index"
        --text "extra_text=" --text "space_free=$(printf "$(text "$SKIN/$file" space_free)" 95.4)")

  # The bottom row's inset per language, as the window applies it.
  case $lang in
    english | japanese | chinese | arabic | chinesetrad | korean | swedish) page_skin=$SKIN ;;
    *) page_skin=$INSET8_SKIN ;;
  esac
  SKIN=$page_skin preview "$dir/1-welcome.png" "${main[@]}" --size 650x371 --select main_tablayout=0 --select page_layout=0
  SKIN=$page_skin preview "$dir/2-settings.png" "${main[@]}" --size 650x571 --select main_tablayout=0 --select page_layout=0 \
    --select set_layout=1 --select install_setting=1 --text "install_file_path_edit=/opt/Kestravian"
  progress=$(printf "$(text "$SKIN/$file" install_label)" 40)
  preview "$dir/3-running.png" "${main[@]}" --size 650x360 --select main_tablayout=1 \
    --text "install_label=$progress" --value install_progress=40
  preview "$dir/4-success.png" "${main[@]}" --size 650x360 --select main_tablayout=0 --select page_layout=1 \
    --show layout_install_ok --hide layout_install_fail --show start_app
  preview "$dir/5-failure.png" "${main[@]}" --size 650x360 --select main_tablayout=0 --select page_layout=1 \
    --hide layout_install_ok --show layout_install_fail

  for row in "${BOXES[@]}"; do
    read -r kind des que yes no nobutton icon <<< "$row"
    box=(--layout MessageBox.xml)
    for pair in "msg_describe=$des" "msg_question=$que" "btn_yes=$yes" "btn_no=$no"; do
      key=${pair#*=}
      value=""
      [ "$key" = "-" ] || value=$(text "$SKIN/$file" "$key")
      box+=(--text "${pair%%=*}=$value")
    done
    [ "$nobutton" = 1 ] || box+=(--hide btn_no)
    [ "$icon" != none ] || box+=(--hide iconimage)
    if [ "$icon" = exclamation ]; then
      SKIN=$EXCL_SKIN preview "$dir/msg-$(printf %02d "$kind").png" "${box[@]}"
    else
      preview "$dir/msg-$(printf %02d "$kind").png" "${box[@]}"
    fi
  done
  # Kind 5 uses its own layout with fixed texts.
  preview "$dir/msg-05.png" --layout MessageBox_down.xml
  echo "render-pages: $lang done"
done
preview "$OUT/splash.png" --layout transWnd.xml

if [ "$failures" -gt 0 ]; then
  echo "render-pages: $failures page(s) failed" >&2
  exit 1
fi
echo "render-pages: pages in $OUT"
