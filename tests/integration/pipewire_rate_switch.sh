#!/usr/bin/env bash
# pulse_rate_switch.sh on PipeWire (pipewire, wireplumber and pipewire-pulse).
SOUND_SERVER=pipewire exec bash "$(dirname "$0")/pulse_rate_switch.sh" "$@"
