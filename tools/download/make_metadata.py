#!/usr/bin/env python3
"""Writes the download metadata of a file, as the platform's file server hands it out.

    make_metadata.py FILE URL [--tracker URL] [--piece-length N] [--hash-type T]
                     [--media-type T] [--modification-date YYYYMMDDThhmmss] [--www DIR]

The metadata is one compact JSON object with sorted keys and a final line break, the
form the endpoint itself writes: fileName (FILE's name), mediaType, fileLength,
modificationDate (FILE's modification time in UTC, whole seconds, unless given),
hashType, pieceLength, pieceHashes (standard Base64 of every piece's digest in
order), fileUrl and, with --tracker, trackerUrl.

Without --www it goes to standard output. With --www DIR it is written where an HTTP
server rooted at DIR (nginx, for instance) serves it to the endpoint:
DIR/endpoint/fileDownloadMetadata/ + the URL-safe Base64, with "=", of URL's path;
the path of the file written is printed.

Debian's python3 with its standard library only.
"""
import argparse
import base64
import datetime
import hashlib
import json
import mimetypes
import os
import sys
import urllib.parse

HASHES = {"SHA-1": "sha1", "SHA-256": "sha256", "MD5": "md5"}
METADATA_FOLDER = os.path.join("endpoint", "fileDownloadMetadata")


def piece_hashes(path, piece_length, hash_type):
    digests = bytearray()
    with open(path, "rb") as f:
        while True:
            piece = f.read(piece_length)
            if not piece:
                break
            digests += hashlib.new(HASHES[hash_type], piece).digest()
    return bytes(digests)


def modification_date(path):
    seconds = int(os.stat(path).st_mtime)
    when = datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc)
    return when.strftime("%Y%m%dT%H%M%S")


def metadata(args):
    media_type = args.media_type
    if media_type is None:
        media_type = mimetypes.guess_type(args.file)[0] or "application/octet-stream"
    record = {
        "fileName": os.path.basename(args.file),
        "mediaType": media_type,
        "fileLength": os.path.getsize(args.file),
        "modificationDate": args.modification_date or modification_date(args.file),
        "hashType": args.hash_type,
        "pieceLength": args.piece_length,
        "pieceHashes": base64.b64encode(piece_hashes(args.file, args.piece_length, args.hash_type)).decode("ascii"),
        "fileUrl": args.url,
    }
    if args.tracker:
        record["trackerUrl"] = args.tracker
    return json.dumps(record, sort_keys=True, separators=(",", ":"), ensure_ascii=False) + "\n"


def metadata_path(www, url):
    path = urllib.parse.urlsplit(url).path
    name = base64.urlsafe_b64encode(path.encode("utf-8")).decode("ascii")
    return os.path.join(www, METADATA_FOLDER, name)


def positive(text):
    value = int(text)
    if value <= 0:
        raise argparse.ArgumentTypeError("must be above 0")
    return value


def main(argv):
    parser = argparse.ArgumentParser(description="Writes the download metadata of a file.")
    parser.add_argument("file")
    parser.add_argument("url", help="where the file is served (http or https)")
    parser.add_argument("--tracker", help="the tracker URL of the file's peers")
    parser.add_argument("--piece-length", type=positive, default=262144)
    parser.add_argument("--hash-type", choices=sorted(HASHES), default="SHA-1")
    parser.add_argument("--media-type")
    parser.add_argument("--modification-date", help="YYYYMMDDThhmmss, UTC; the file's own by default")
    parser.add_argument("--www", help="write below this HTTP root instead of to standard output")
    args = parser.parse_args(argv)
    if urllib.parse.urlsplit(args.url).scheme.lower() not in ("http", "https"):
        parser.error("the URL must be http or https")
    text = metadata(args)
    if args.www is None:
        sys.stdout.write(text)
        return 0
    target = metadata_path(args.www, args.url)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(target, "w", encoding="utf-8") as f:
        f.write(text)
    print(target)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
