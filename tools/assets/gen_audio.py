#!/usr/bin/python3
"""Makes the game's sounds and audio banks: short synthesised 16-bit mono WAV files under sfx/ and
the master bank and strings bank under fmod/, in the runtime's own JSON bank format.

Output is reproducible byte for byte: noise comes from a fixed-seed LCG, no time stamps are
written, JSON keys are sorted and GUIDs are derived from each path.

    /usr/bin/python3 tools/assets/gen_audio.py [output folder, default res/]
"""

import hashlib
import json
import math
import os
import struct
import sys
import wave

RATE = 22050
PEAK = 0.7


class Lcg:
    """Numerical Recipes LCG: the same noise on every Python."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF

    def next(self):
        self.state = (self.state * 1664525 + 1013904223) & 0xFFFFFFFF
        return self.state / 2147483648.0 - 1.0


def envelope(i, n, decay):
    attack = min(1.0, i / (RATE * 0.002))
    return attack * math.exp(-decay * i / n)


def tone(seconds, f0, f1, decay, noise=0.0, seed=1, lowpass=1.0):
    n = int(RATE * seconds)
    rng = Lcg(seed)
    phase = 0.0
    filtered = 0.0
    out = []
    for i in range(n):
        f = f0 + (f1 - f0) * i / n
        phase += 2.0 * math.pi * f / RATE
        filtered += lowpass * (rng.next() - filtered)
        s = (1.0 - noise) * math.sin(phase) + noise * filtered
        out.append(s * envelope(i, n, decay))
    return out


SOUNDS = {
    "shotgun": lambda: tone(0.25, 180.0, 90.0, 9.0, noise=0.85, seed=11, lowpass=0.6),
    "plasma": lambda: tone(0.20, 880.0, 440.0, 4.0),
    "rocket": lambda: tone(0.40, 120.0, 70.0, 3.0, noise=0.5, seed=23, lowpass=0.2),
    "hit": lambda: tone(0.08, 320.0, 260.0, 6.0, noise=0.2, seed=31),
    "explode": lambda: tone(0.60, 70.0, 40.0, 5.0, noise=0.8, seed=47, lowpass=0.15),
    "wall": lambda: tone(0.10, 95.0, 80.0, 7.0, noise=0.3, seed=53, lowpass=0.3),
    "die": lambda: tone(0.50, 440.0, 110.0, 2.5),
}


def write_wav(path, samples):
    frames = b"".join(struct.pack("<h", max(-32767, min(32767, round(s * PEAK * 32767)))) for s in samples)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(frames)


def guid(path):
    h = hashlib.sha1(path.encode("utf-8")).hexdigest().upper()
    return "{%s-%s-%s-%s-%s}" % (h[0:8], h[8:12], h[12:16], h[16:20], h[20:32])


def master_bank():
    events = []
    for name in sorted(SOUNDS):
        path = "event:/sfx/" + name
        event = {
            "path": path,
            "guid": guid(path),
            "sounds": ["sfx/%s.wav" % name],
            "oneshot": True,
            "is3D": False,
            "bus": "bus:/sfx",
        }
        if name == "explode":
            # A bigger blast plays lower.
            event["parameters"] = [{"name": "size", "id": [1, 1], "min": 0, "max": 1, "default": 0,
                                    "drives": "pitch", "low": 1.25, "high": 0.75}]
        events.append(event)
    return {
        "magic": "VANTU-AUDIO-BANK",
        "version": 1,
        "name": "Master",
        "guid": guid("bank:/Master"),
        "buses": [
            {"path": "bus:/", "guid": guid("bus:/")},
            {"path": "bus:/sfx", "guid": guid("bus:/sfx"), "parent": "bus:/"},
        ],
        "vcas": [{"path": "vca:/sfx", "guid": guid("vca:/sfx"), "buses": ["bus:/sfx"]}],
        "events": events,
    }


def strings_bank(bank):
    strings = {}
    for item in bank["buses"] + bank["vcas"] + bank["events"]:
        strings[item["guid"]] = item["path"]
    return {
        "magic": "VANTU-AUDIO-STRINGS",
        "version": 1,
        "name": "Master",
        "guid": guid("bank:/Master.strings"),
        "strings": strings,
    }


def write_json(path, value):
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        json.dump(value, f, indent=2, sort_keys=True)
        f.write("\n")


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "res")
    os.makedirs(os.path.join(root, "sfx"), exist_ok=True)
    os.makedirs(os.path.join(root, "fmod"), exist_ok=True)
    for name, make in sorted(SOUNDS.items()):
        write_wav(os.path.join(root, "sfx", name + ".wav"), make())
    bank = master_bank()
    write_json(os.path.join(root, "fmod", "Master.bank"), bank)
    write_json(os.path.join(root, "fmod", "Master.strings.bank"), strings_bank(bank))


if __name__ == "__main__":
    main()
