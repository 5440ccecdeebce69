#!/usr/bin/python3
"""Render time to an audio file: tonvelo-play --render against FluidSynth's own fast renderer.

Both render the same song with the same SoundFont into a 44.1 kHz 16-bit stereo WAV file, with
the synthesizer set up as the built-in synthesizer sets it: polyphony 256, reverb and chorus on,
samples loaded when an instrument is first chosen, not locked in memory, device id 0x10. Runs
are taken in turns (ours, FluidSynth's, ours ...), each in a fresh process, timed from spawn to
exit; the medians and their ratio are printed, by the clock and by CPU time, with peak memory.
FLAC and Ogg Vorbis renders of ours are timed in the same turns.

    bench/render/render_vs_fluidsynth.py --play build/tools/tonvelo-play
"""

import argparse
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))

# What the built-in synthesizer sets (platform/BuiltinSynth.cpp) or leaves at FluidSynth's
# defaults, given to the peer explicitly.
PEER_SETTINGS = [
    "-r", "44100",
    "-o", "synth.polyphony=256",
    "-R", "1", "-C", "1",
    "-o", "synth.dynamic-sample-loading=1",
    "-o", "synth.lock-memory=0",
    "-o", "synth.device-id=16",
    "-T", "wav", "-O", "s16",
]


def timed_run(argv):
    """Wall seconds, CPU seconds and peak resident MB of one run in a fresh process."""
    start = time.monotonic()
    child = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    err = child.stderr.read().decode(errors="replace")
    child.stderr.close()
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        raise SystemExit(f"{argv[0]} failed ({child.returncode}): {err}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024


def wav_seconds(path):
    with wave.open(path) as w:
        assert w.getframerate() == 44100 and w.getnchannels() == 2 and w.getsampwidth() == 2
        return w.getnframes() / w.getframerate()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--play", default=os.path.join(SOURCE, "build/tools/tonvelo-play"))
    parser.add_argument("--fluidsynth", default="fluidsynth")
    parser.add_argument("--song", default=os.path.join(SOURCE, "tests/fixtures/debian/mma-lullaby2.mid"))
    parser.add_argument("--soundfont", default="/usr/share/sounds/sf2/FluidR3_GM.sf2")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="tonvelo-render-bench-") as tmp:
        ours_wav = os.path.join(tmp, "ours.wav")
        peer_wav = os.path.join(tmp, "peer.wav")
        peer882_wav = os.path.join(tmp, "peer882.wav")
        kinds = {
            "tonvelo-play WAV": [args.play, args.song, "--render", ours_wav,
                                 "--soundfont", args.soundfont],
            "fluidsynth -F WAV": [args.fluidsynth, "-ni", "-q", "-F", peer_wav, *PEER_SETTINGS,
                                  args.soundfont, args.song],
            # FluidSynth renders 64 frames a period by default; ours renders 20 ms (882 frames)
            # per step of the sequencer. The same step for the peer, as a stricter comparison.
            "fluidsynth -F WAV, 882-frame periods": [
                args.fluidsynth, "-ni", "-q", "-F", peer882_wav, *PEER_SETTINGS,
                "-o", "audio.period-size=882", args.soundfont, args.song],
            "tonvelo-play FLAC": [args.play, args.song, "--render", os.path.join(tmp, "o.flac"),
                                  "--soundfont", args.soundfont],
            "tonvelo-play Ogg": [args.play, args.song, "--render", os.path.join(tmp, "o.ogg"),
                                 "--soundfont", args.soundfont],
        }
        results = {name: [] for name in kinds}
        ratios = []
        for run in range(args.runs):
            for name, argv in kinds.items():
                results[name].append(timed_run(argv))
            ratios.append(results["tonvelo-play WAV"][-1][0] / results["fluidsynth -F WAV"][-1][0])
            print(f"run {run + 1}: " + ", ".join(
                f"{name} {results[name][-1][0]:.2f} s" for name in kinds), file=sys.stderr)
        audio = {"tonvelo-play WAV": wav_seconds(ours_wav),
                 "fluidsynth -F WAV": wav_seconds(peer_wav),
                 "fluidsynth -F WAV, 882-frame periods": wav_seconds(peer882_wav)}

    print(f"song {os.path.basename(args.song)}, SoundFont {os.path.basename(args.soundfont)}, "
          f"{args.runs} runs in turns, load average {os.getloadavg()[0]:.1f}")
    print("| renderer | audio s | wall s (median) | CPU s (median) | peak MB | × real time |")
    print("|---|---|---|---|---|---|")
    for name, runs in results.items():
        wall = statistics.median(r[0] for r in runs)
        cpu = statistics.median(r[1] for r in runs)
        peak = max(r[2] for r in runs)
        seconds = audio.get(name, audio["tonvelo-play WAV"])
        print(f"| {name} | {seconds:.1f} | {wall:.2f} | {cpu:.2f} | {peak:.0f} | "
              f"{seconds / wall:.0f} |")
    ours = results["tonvelo-play WAV"]
    peer = results["fluidsynth -F WAV"]
    wall_ratio = statistics.median(r[0] for r in ours) / statistics.median(r[0] for r in peer)
    cpu_ratio = statistics.median(r[1] for r in ours) / statistics.median(r[1] for r in peer)
    print(f"WAV render time, tonvelo-play / fluidsynth -F: {wall_ratio:.2f}× by the clock "
          f"(median of per-turn ratios {statistics.median(ratios):.2f}×), {cpu_ratio:.2f}× by CPU")
    strict = results["fluidsynth -F WAV, 882-frame periods"]
    print(f"against 882-frame periods: "
          f"{statistics.median(r[0] for r in ours) / statistics.median(r[0] for r in strict):.2f}× "
          f"by the clock, "
          f"{statistics.median(r[1] for r in ours) / statistics.median(r[1] for r in strict):.2f}× "
          f"by CPU")


if __name__ == "__main__":
    main()
