#!/bin/bash
# Starts a private PulseAudio daemon (no hardware) with a null sink "probe_sink" and a mono
# virtual microphone "probe_mic" fed from that sink's monitor: what is played into
# probe_sink (paplay --device=probe_sink) is what probe_mic records.
# Prints: export PULSE_SERVER=...; PA_PID=...   Stop with: kill $PA_PID
#   PA_RUNTIME=DIR start-pulse.sh   (DIR: the daemon's runtime dir; a fresh one when unset)
# DISPLAY is dropped for the daemon: with DISPLAY set and no session bus, libdbus would
# autolaunch a stray dbus-daemon.
set -e
RT=${PA_RUNTIME:-$(mktemp -d)}
mkdir -p "$RT" && chmod 700 "$RT"
# A null sink with nothing asking for low latency sleeps in 2 s blocks, so a recording
# started on its monitor could wait that long for its first samples; a real microphone
# runs on its hardware clock. The loopback (probe_mic into a sink nobody hears, 60 ms)
# keeps probe_mic ticking like one, at about 2 % of a core.
cat > "$RT/probe.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$RT/native
load-module module-null-sink sink_name=probe_sink rate=48000 channels=2 sink_properties=device.description=ProbeSink
load-module module-remap-source source_name=probe_mic master=probe_sink.monitor channels=1 master_channel_map=mono channel_map=mono source_properties=device.description=ProbeMic
load-module module-null-sink sink_name=clock_sink rate=16000 channels=1 sink_properties=device.description=ClockSink
load-module module-loopback source=probe_mic sink=clock_sink latency_msec=60 source_dont_move=true sink_dont_move=true
set-default-sink probe_sink
set-default-source probe_mic
PA
export XDG_RUNTIME_DIR="$RT" HOME="$RT"     # isolate cookie/state from the real HOME
env -u DISPLAY pulseaudio -n -F "$RT/probe.pa" --daemonize=no --exit-idle-time=-1 --disallow-exit \
  --use-pid-file=no --log-target=file:"$RT/pulse.log" --log-level=info >/dev/null 2>&1 &
PID=$!
for i in $(seq 100); do PULSE_SERVER=unix:$RT/native pactl info >/dev/null 2>&1 && break; sleep 0.05; done
# Ready means probe_mic delivers samples: until the null sink's first long block has run
# out (up to 2 s after start), opening a recording stream would stall that long.
PULSE_SERVER=unix:$RT/native timeout 5 parec --device=probe_mic --latency-msec=20 --raw 2>/dev/null \
  | head -c 3200 >/dev/null || true
echo "export PULSE_SERVER=unix:$RT/native; PA_PID=$PID"
