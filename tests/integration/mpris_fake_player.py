#!/usr/bin/python3
"""A scripted MPRIS player claiming Spotify's bus name, to show how the player queries meet
a misbehaving player. Run with /usr/bin/python3 (Debian's python3-dbus).

    mpris_fake_player.py MODE [NAME]

NAME is the bus name's last part (default spotify, Spotify's own). MODE is one of:
    good       answers at once: Playing, a full track with Spotify's object-path id and
               its dead open.spotify.com artwork address; sends Playing then Paused
               notifications one and two seconds after start
    slow       answers every property read after 3 s
    quit       answers the state, then quits while asked for the track
    wrongtypes answers Playing with a track whose artist, album, id and artwork are of
               the wrong types
    badstate   answers PlaybackStatus as a number and Metadata as a string
    noplayer   answers property reads but has no org.mpris.MediaPlayer2.Player interface
    silent     plays track "Silent N" for N = 1, 2, ... changing every 2 s from start, and
               never sends a notification
    chatty     paused, and announces only its Volume five times a second
    trackfile  plays "Big File Song" whose xesam:url is the file $SLEEVORA_FAKE_FILE, with
               no artwork address, and announces its Volume twice a second
    sameart    plays "Same Art Song" whose artwork is $SLEEVORA_FAKE_ART (a path, or a file
               ending in .uri holding the address itself, such as a data: URI), and
               announces its Volume twice a second
    newart     plays track "Art N" of album "Art Album N" for N = 1, 2, ... changing every
               0.5 s, each with the artwork $SLEEVORA_FAKE_ART as a file:// address, and
               announces each change; after $SLEEVORA_FAKE_TRACKS tracks (default 20) it
               stays on the last
"""
import os
import sys
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

PLAYER = "org.mpris.MediaPlayer2.Player"
PROPS = "org.freedesktop.DBus.Properties"
MODE = sys.argv[1] if len(sys.argv) > 1 else "good"
NAME = sys.argv[2] if len(sys.argv) > 2 else "spotify"
STARTED = time.monotonic()


def art_address():
    art = os.environ.get("SLEEVORA_FAKE_ART", "")
    if art.endswith(".uri"):
        with open(art) as f:
            return f.read().strip()
    return "file://" + art


ART_ADDRESS = art_address() if MODE in ("sameart", "newart") else ""
TRACKS = int(os.environ.get("SLEEVORA_FAKE_TRACKS", "20"))


def metadata():
    if MODE == "trackfile":
        return dbus.Dictionary({
            "mpris:trackid": dbus.ObjectPath("/org/example/track/file"),
            "xesam:title": dbus.String("Big File Song"),
            "xesam:artist": dbus.Array([dbus.String("File Band")], signature="s"),
            "xesam:album": dbus.String("File Album"),
            "xesam:url": dbus.String("file://" + os.environ["SLEEVORA_FAKE_FILE"]),
        }, signature="sv")
    if MODE in ("sameart", "newart"):
        n = min(int((time.monotonic() - STARTED) / 0.5) + 1, TRACKS) if MODE == "newart" else 0
        title = "Art %d" % n if MODE == "newart" else "Same Art Song"
        return dbus.Dictionary({
            "mpris:trackid": dbus.ObjectPath("/org/example/track/%d" % n),
            "xesam:title": dbus.String(title),
            "xesam:artist": dbus.Array([dbus.String("Art Band")], signature="s"),
            "xesam:album": dbus.String("Art Album %d" % n),
            "mpris:artUrl": dbus.String(ART_ADDRESS),
        }, signature="sv")
    if MODE == "silent":
        n = int((time.monotonic() - STARTED) / 2) + 1
        return dbus.Dictionary({
            "mpris:trackid": dbus.ObjectPath("/org/example/track/%d" % n),
            "xesam:title": dbus.String("Silent %d" % n),
            "xesam:artist": dbus.Array([dbus.String("Quiet Band")], signature="s"),
            "xesam:album": dbus.String("Quiet Album %d" % n),
        }, signature="sv")
    if MODE == "wrongtypes":
        return dbus.Dictionary({
            "xesam:title": dbus.String("Typed Song"),
            "xesam:artist": dbus.Int32(7),
            "xesam:album": dbus.Array([dbus.String("Not"), dbus.String("Text")], signature="s"),
            "mpris:trackid": dbus.Int64(42),
            "mpris:artUrl": dbus.Boolean(True),
        }, signature="sv")
    return dbus.Dictionary({
        "mpris:trackid": dbus.ObjectPath("/com/spotify/track/4uLU6hMCjMI75M1A2tKUQC"),
        "xesam:title": dbus.String("Fake Song"),
        "xesam:artist": dbus.Array([dbus.String("First"), dbus.String("Second")], signature="s"),
        "xesam:album": dbus.String("Fake Album"),
        "mpris:artUrl": dbus.String("https://open.spotify.com/image/ab67616d0000b273"),
    }, signature="sv")


class Properties(dbus.service.Object):
    """The object without the player interface: its properties answer, but nothing says
    it is a player."""
    def __init__(self, bus):
        super().__init__(bus, "/org/mpris/MediaPlayer2")
        self.status = "Paused" if MODE == "chatty" else "Playing"

    def value(self, name):
        if MODE == "slow":
            time.sleep(3)
        if name == "PlaybackStatus":
            return dbus.Int32(3) if MODE == "badstate" else dbus.String(self.status)
        if name == "Metadata":
            if MODE == "quit":
                os._exit(0)
            return dbus.String("not a map") if MODE == "badstate" else metadata()
        raise dbus.exceptions.DBusException("no such property " + name,
                                            name="org.freedesktop.DBus.Error.InvalidArgs")

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.value(name)

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {n: self.value(n) for n in ("PlaybackStatus", "Metadata")}

    @dbus.service.signal(PROPS, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass

    def announce(self, status):
        self.status = status
        self.PropertiesChanged(PLAYER, {"PlaybackStatus": dbus.String(status)}, [])
        return False

    def announce_track(self):
        self.PropertiesChanged(PLAYER, {"Metadata": metadata()}, [])
        return True

    def chatter(self):
        self.PropertiesChanged(PLAYER, {"Volume": dbus.Double(0.5)}, [])
        return True


class Player(Properties):
    @dbus.service.method(PLAYER)
    def PlayPause(self):
        pass


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    player = Properties(bus) if MODE == "noplayer" else Player(bus)
    name = dbus.service.BusName("org.mpris.MediaPlayer2." + NAME, bus)
    if MODE == "good":
        GLib.timeout_add(1000, player.announce, "Playing")
        GLib.timeout_add(2000, player.announce, "Paused")
    if MODE == "chatty":
        GLib.timeout_add(200, player.chatter)
    if MODE in ("trackfile", "sameart"):
        GLib.timeout_add(500, player.chatter)
    if MODE == "newart":
        GLib.timeout_add(500, player.announce_track)
    GLib.MainLoop().run()
    del name


if __name__ == "__main__":
    main()
