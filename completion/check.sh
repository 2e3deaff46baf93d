#!/usr/bin/env bash
# check.sh COMPLETION: what the generated completion offers for a table of
# command lines, through bash-completion as an interactive shell loads it.
# Exit 77 (skipped) without bash-completion.
set -u
framework=/usr/share/bash-completion/bash_completion
[ -r "$framework" ] || { echo "no bash-completion: skipped"; exit 77; }
# shellcheck disable=SC1090
source "$framework"
source "${framework%/*}/completions/export"
source "$1"

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" && touch routine.bin notes.txt

# complete LINE: the words offered at the end of LINE, sorted, on one line.
complete_line() {
    local line=$1
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMP_WORDBREAKS=$' \t\n"\'><=;|&(:'
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    "$2"
    printf '%s\n' "${COMPREPLY[@]}" | sort -u | tr '\n' ' ' | sed 's/ $//'
}

status=0
check() { # function, line, expected
    local got
    got=$(complete_line "$2" "$1")
    if [[ $got != "$3" ]]; then
        echo "FAIL: '$2' offers '$got', expected '$3'"
        status=1
    fi
}

# The image file, then the device in the case typed; options of that device.
check _kestro "kestro rou" "routine.bin"
check _kestro "kestro routine.bin atmega8" "atmega8 atmega8515 atmega8515l atmega8535 atmega8535l atmega88 atmega88a atmega88p atmega88pa atmega88v atmega8a atmega8l atmega8u2"
# The compilers' names and avrdude's part ids, and their devices' options.
check _kestro "kestro routine.bin attiny85" "attiny85 attiny85v"
check _kestro "kestro routine.bin M328" "M328 M328P"
check _kestro "kestro routine.bin t85 /wfuse" "/wfuse= /wfusee= /wfuseh="
check _kestro "kestro routine.bin m328p /rfuse" "/rfuse /rfusee /rfuseh"
check _kestro "kestro routine.bin ATMEGA25" "ATMEGA2560 ATMEGA2561"
check _kestro "kestro routine.bin atmega8 n" "notes.txt"
check _kestro "kestro routine.bin atmega8 /wf" "/wfuse= /wfuseh="
check _kestro "kestro routine.bin at89s2051 /w" "/wfuse= /wusb= /wusp"
check _kestro "kestro routine.bin at89s2051 /rusp /cw" "/cw /cwe"
check _kestro "kestro routine.bin /CW" "/CW /CWE"
check _kestro "kestro routine.bin atmega8 /lp=" "/lp=1 /lp=2"
check _kestro "kestro routine.bin atmega8 /size=" ""
check _kestro "kestro routine.bin /unl" "/unlocklptport"
check _kestro "kestro routine.bin atmega8 /fo" "/force /format="
check _kestro "kestro routine.bin atmega8 /format=" "/format=ihex /format=raw /format=srec"
check _kestro "kestro routine.bin atmega8 /FORMAT=I" "/FORMAT=IHEX"
# Options of any device until one is named.
check _kestro "kestro routine.bin /wus" "/wusb= /wusp"
# The port backends, as `export KESTRO_PORT=` completes them.
check _export "export KESTRO_PORT=" "direct ftdi: gpio: plugin: ppdev sim sim: spidev:"
check _export "export KESTRO_PORT=s" "sim sim: spidev:"
check _export "export TERM=xterm-256colo" "xterm-256color"
# Every device, by each of its names: its own options are offered once it is
# named, and every device has its line in the table.
devices=($_kestro_devices)
if [[ ${#devices[@]} -lt 80 || ${#devices[@]} -ne ${#_kestro_device_options[@]} ]]; then
    echo "FAIL: ${#devices[@]} devices, ${#_kestro_device_options[@]} with options"
    status=1
fi
offered() { # device name as typed: every option offered for it
    complete_line "kestro routine.bin $1 /" _kestro
}
for d in "${devices[@]}" "${!_kestro_aliases[@]}"; do
    device=${_kestro_aliases[$d]-$d}
    if [[ ! -v _kestro_device_options[$device] ]]; then
        echo "FAIL: $d ($device) has no options line"
        status=1
        continue
    fi
    got=" $(offered "${d,,}") "
    for o in ${_kestro_device_options[$device]} /cwe /force; do
        if [[ $got != *" $o "* ]]; then
            echo "FAIL: kestro routine.bin ${d,,} / does not offer $o"
            status=1
        fi
    done
done
exit $status
