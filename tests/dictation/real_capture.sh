#!/usr/bin/env bash
# Runs the real-capture test: a private PulseAudio server with a null sink whose monitor is the
# default source, speech synthesised by espeak-ng played into it while PortAudio records.
# Skipped (exit 77) when the audio tools are missing or the server does not start.
set -euo pipefail
tests_bin=$1
for tool in pulseaudio pactl paplay espeak-ng; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

dir=$(mktemp -d)
export XDG_RUNTIME_DIR=$dir HOME=$dir PULSE_RUNTIME_PATH=$dir/pulse
unset PULSE_SERVER
# Keeps the test's own exit status: the server still writes into the folder as it ends, so it is
# waited for before the folder goes, and a folder that cannot go fails nothing.
cleanup() {
  local status=$?
  if [[ -f $dir/pulse/pid ]]; then
    local pid
    pid=$(cat "$dir/pulse/pid")
    if kill "$pid" 2>/dev/null; then timeout 10 tail --pid="$pid" -s 0.1 -f /dev/null || true; fi
  fi
  rm -rf "$dir" || true
  exit "$status"
}
trap cleanup EXIT

if ! pulseaudio -n --daemonize=yes --exit-idle-time=-1 --use-pid-file=yes \
    -L module-native-protocol-unix -L "module-null-sink sink_name=vardel_mic rate=16000 channels=1" \
    2>"$dir/pulseaudio.log"; then
  echo "skipped: no audio server starts here"; cat "$dir/pulseaudio.log"; exit 77
fi
pactl set-default-sink vardel_mic
pactl set-default-source vardel_mic.monitor

# Two sentences with a pause between them; the first lasts about six seconds. The audio server
# may hand the recording over in bursts of a second or more, and a segment closes only when the
# last half second seen at a tick is quiet: the pause outlasts a burst so that some tick sees it.
espeak-ng -v pt -m -w "$dir/speech.wav" "<speak>Hoje eu quero estudar frações e números \
decimais, porque amanhã tenho uma prova muito importante na escola.<break time='3000ms'/>\
Depois vamos revisar tudo juntos.</speak>"
bytes=$(stat -c %s "$dir/speech.wav")
# espeak-ng writes 16-bit mono at 22,050 Hz after a 44-byte header.
export VARDEL_SPEECH_WAV=$dir/speech.wav
export VARDEL_SPEECH_SECONDS=$(( (bytes - 44) / 44100 ))
# ALSA's PulseAudio plugin keeps a few allocations and is unloaded before exit, so the leak
# checker sees them from an unknown module and no suppression can name it; every other test
# keeps the leak check.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
"$tests_bin" --gtest_filter='RealCapture.*'
