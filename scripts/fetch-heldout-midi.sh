#!/usr/bin/env bash
# Held-out General MIDI pieces: music the MIDI import was never tuned on, for
# measuring it honestly (scripts/midi-balance.py FOLDER). They come from Debian
# 12 packages other than those of the tuned set (freedoom, mma,
# openttd-openmsx, abcmidi): music of two games, examples of a MIDI player,
# piano lessons and an ear-training program's fanfare.
#
# The packages are downloaded with apt-get download (no root needed) into a
# temporary folder; exactly the pieces listed below are extracted into FOLDER
# (default build/heldout-midi), each checked against its sha256. The files
# are not part of the repository.
#
#   scripts/fetch-heldout-midi.sh [FOLDER]
#
# Exit 0: every piece is there and checked; 1: a download, an extraction or a
# check failed; 2: wrong usage.
set -euo pipefail

usage() { echo "usage: scripts/fetch-heldout-midi.sh [FOLDER]" >&2; }
if [[ $# -gt 1 || ${1:-} == -* ]]; then
    usage
    exit 2
fi
out=${1:-build/heldout-midi}

# package=version, and its licence as its copyright file gives it.
packages=(
    "planetblupi-music-midi=1.14.2-3|GPL-3+ (Planet Blupi, EPSITEC SA / Daniel Roux / Mathieu Schroeter)"
    "freedink-data=1.08.20190120-2|zlib-style licence (Seth A. Robinson) for 1003, 2, dance, insper, lively, love; GPL-3+ (Joshua O'Leary) for 7, 12, 18; public domain for 13, 105"
    "playmidi=2.4debian-13|GPL-2+ (Nathan I Laredo)"
    "pianobooster=1.0.0-3|CC-BY (Louis J. Barman), its courses"
    "solfege=3.23.4-11|GPL-3+ (Tom Cato Amundsen)"
)

# package|path in the package (a .gz is unpacked)|name in FOLDER|sha256 of the MIDI file
# (freedink-data's Sound/104.mid is left out: FluidSynth 2.3.1, the reference
# midi-balance.py measures against, renders it as 1 ms of silence.)
pieces=(
    "planetblupi-music-midi|usr/share/planetblupi/music/music000.mid|blupi_music000.mid|d8f6dbb97179ae8d3e6f97b98129592ba7946d0c59c125765624c9fb0b8d60ec"
    "planetblupi-music-midi|usr/share/planetblupi/music/music002.mid|blupi_music002.mid|ea9712636c68b21786373613792e0c8a4941e0c51192137c7c95f9d167d91590"
    "planetblupi-music-midi|usr/share/planetblupi/music/music004.mid|blupi_music004.mid|f2bfec03f887085e5e3c2c0ec2d2ff546ed1e8e65eae1e663cc59eab91052526"
    "planetblupi-music-midi|usr/share/planetblupi/music/music006.mid|blupi_music006.mid|7155beb9b94d366a6174445b6ca0ee6e20683d36ddfafdb0bd085649315b85f8"
    "planetblupi-music-midi|usr/share/planetblupi/music/music008.mid|blupi_music008.mid|468d7eeaa8d005b57909c4a5ff4c3f0642178eb80d703cd8d2872b4ebc98a641"
    "freedink-data|usr/share/games/dink/dink/Sound/1003.mid|dink_1003.mid|10970f73bee66530e76f308737d4739e9ba6e5d71244951d400e317347d70093"
    "freedink-data|usr/share/games/dink/dink/Sound/105.mid|dink_105.mid|0c464dd925d59415fdad806f55682e2bcc8434c5be81fa783c69a6d7d6bf0b53"
    "freedink-data|usr/share/games/dink/dink/Sound/12.mid|dink_12.mid|f58813db5258b4531f8ac0934e294cf188886529aae3007b41ab69b98c7a4b61"
    "freedink-data|usr/share/games/dink/dink/Sound/13.mid|dink_13.mid|9fe83407247178ec8bda5e4ea4506e5d8ad814367cbbea64825867879dfefb35"
    "freedink-data|usr/share/games/dink/dink/Sound/18.mid|dink_18.mid|2a69113619c9987b559258d1e46aa65de8d7527156069a5ce0ed50870c0961be"
    "freedink-data|usr/share/games/dink/dink/Sound/2.mid|dink_2.mid|0f046b0fda1abd07bb3fd36d9793a0b70534035b6022ee6bd5817a0a987ae99f"
    "freedink-data|usr/share/games/dink/dink/Sound/7.mid|dink_7.mid|94a15c325e386178948690ed8414d8cf2766772e42003b6397e7f6d040eb042e"
    "freedink-data|usr/share/games/dink/dink/Sound/dance.mid|dink_dance.mid|de27b572eb15571f7aa7ac565235938518a150a7cbfdaf04f23c9725a3a4823b"
    "freedink-data|usr/share/games/dink/dink/Sound/insper.mid|dink_insper.mid|65aec6f7f05615422bd7da2301b07a6bc688c1fb219b43b7571b4b68d37cf7ea"
    "freedink-data|usr/share/games/dink/dink/Sound/lively.mid|dink_lively.mid|8fc6aae4b07fe0d03eabe100708f8582e0af5f2eab436c91833f5ea813b836dd"
    "freedink-data|usr/share/games/dink/dink/Sound/love.mid|dink_love.mid|b5aa92dfe42a2da9820e5ccea05cd1c5b64b5a71e1f71afaab24ae0542d65db0"
    "playmidi|usr/share/doc/playmidi/examples/bach-invention-01.mid.gz|playmidi_bach_invention_01.mid|b71ecf9077a88be4f79f35679bdbd1da3a0c3324de14becb36b68194dc39b441"
    "playmidi|usr/share/doc/playmidi/examples/gmstriving.mid.gz|playmidi_gmstriving.mid|c9f4e183c3998cd42ac5ac56c4808f254cde1802665d3ff0aeaf041729991dd3"
    "playmidi|usr/share/doc/playmidi/examples/jazz.mid.gz|playmidi_jazz.mid|b563ae16e2d14fe333ac2772192f552a7263c8851e4c8be4cfa1b43bc28c9599"
    "pianobooster|usr/share/doc/pianobooster/courses/BoosterMusic/01-ClairDeLaLune.mid|pianobooster_clair_de_lune.mid|c373872dabd687344721a78dba1ed428fdeffb830e05c97a97e88613a4d0526e"
    "pianobooster|usr/share/doc/pianobooster/courses/BoosterMusic/02-LavendersBlue.mid|pianobooster_lavenders_blue.mid|e94ffc7e8d7834d7efa9c673658ddabf8b9723c805142fd922b0c66c8c4c463d"
    "pianobooster|usr/share/doc/pianobooster/courses/BoosterMusic/03-SkipToMyLoo.mid.gz|pianobooster_skip_to_my_loo.mid|b21cc2a6723499677b3cdb57f82085df9ab635c8d760945df959e2b6754f35c9"
    "pianobooster|usr/share/doc/pianobooster/courses/BoosterMusic/04-FrereJacques.mid|pianobooster_frere_jacques.mid|424ecee598d8defefe012cb41f4869919d642eef335c6ee2d41ae92e94fc4bd7"
    "solfege|usr/share/solfege/exercises/standard/lesson-files/share/fanfare.midi|solfege_fanfare.mid|cb06b5c36104eaaf5d0a4c7be4f9ee64acd2f39c9dfe2a48a8a931f9a077d233"
)

for tool in apt-get dpkg-deb sha256sum gzip; do
    if ! command -v "$tool" >/dev/null; then
        echo "fetch-heldout-midi: $tool is needed (a Debian system's apt and dpkg)" >&2
        exit 1
    fi
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/heldout-midi.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"

# Each package at the version its pieces were checked in, or the one apt has
# now (the sha256 check then says whether its pieces are still the same).
for entry in "${packages[@]}"; do
    pinned=${entry%%|*}
    name=${pinned%%=*}
    mkdir -p "$tmp/deb/$name" "$tmp/root/$name"
    if ! (cd "$tmp/deb/$name" && apt-get download -q "$pinned" >/dev/null 2>"$tmp/apt.err"); then
        if ! (cd "$tmp/deb/$name" && apt-get download -q "$name" >/dev/null 2>"$tmp/apt.err"); then
            echo "fetch-heldout-midi: $name: apt-get download failed:" >&2
            cat "$tmp/apt.err" >&2
            exit 1
        fi
        echo "fetch-heldout-midi: $name: version ${pinned#*=} is gone, took $(ls "$tmp/deb/$name")" >&2
    fi
    dpkg-deb -x "$tmp/deb/$name"/*.deb "$tmp/root/$name"
done

failed=0
for entry in "${pieces[@]}"; do
    IFS='|' read -r package path name sum <<<"$entry"
    from="$tmp/root/$package/$path"
    if [[ ! -f $from ]]; then
        echo "fetch-heldout-midi: $package: /$path is not in the package" >&2
        failed=1
        continue
    fi
    if [[ $path == *.gz ]]; then
        gzip -dc "$from" >"$out/$name"
    else
        cp "$from" "$out/$name"
    fi
    got=$(sha256sum "$out/$name" | cut -d' ' -f1)
    if [[ $got != "$sum" ]]; then
        echo "fetch-heldout-midi: $out/$name: sha256 $got, expected $sum (from $package:/$path)" >&2
        rm -f "$out/$name"
        failed=1
    fi
done
if [[ $failed != 0 ]]; then exit 1; fi

echo "${#pieces[@]} held-out pieces in $out"
for entry in "${packages[@]}"; do
    pinned=${entry%%|*}
    count=0
    for piece in "${pieces[@]}"; do [[ ${piece%%|*} == "${pinned%%=*}" ]] && count=$((count + 1)); done
    echo "  ${pinned%%=*} ($count): ${entry#*|}"
done
