#!/usr/bin/env bash
# pulse_server_restart.sh on PipeWire (pipewire, wireplumber and pipewire-pulse).
SOUND_SERVER=pipewire exec bash "$(dirname "$0")/pulse_server_restart.sh" "$@"
