#!/usr/bin/env bash
# pulse_idle_suspend.sh on PipeWire (pipewire, wireplumber and pipewire-pulse).
SOUND_SERVER=pipewire exec bash "$(dirname "$0")/pulse_idle_suspend.sh" "$@"
