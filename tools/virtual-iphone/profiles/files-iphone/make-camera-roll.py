#!/usr/bin/env python3
# Makes the camera roll of files-iphone.json: small real pictures (JPEG with an EXIF capture date,
# HEIC, PNG) and videos (MOV/MP4 boxes with a movie header; no frames), with a Live Photo pair and
# the same names in 100APPLE and 101APPLE, and file times set as the phone would have them.
# Needs netpbm (pnmtojpeg, pnmtopng) and heif-enc (libheif-examples). Run from anywhere.
import os, struct, subprocess, time, calendar

here = os.path.dirname(os.path.abspath(__file__))
roll = os.path.join(here, 'media', 'DCIM')

def ppm(w, h, r, g, b):
    # A gradient so thumbnails show something.
    rows = bytearray()
    for y in range(h):
        for x in range(w):
            rows += bytes((min(255, r + x * 2) % 256, min(255, g + y * 2) % 256, b))
    return b'P6 %d %d 255\n' % (w, h) + bytes(rows)

def exif(date):
    # TIFF little-endian: IFD0 with an ExifIFD pointer; ExifIFD with DateTimeOriginal.
    date = date.encode() + b'\0'  # 20 bytes
    ifd0 = 8
    exif_ifd = ifd0 + 2 + 12 + 4
    data = exif_ifd + 2 + 12 + 4
    t = b'II*\0' + struct.pack('<I', ifd0)
    t += struct.pack('<H', 1) + struct.pack('<HHII', 0x8769, 4, 1, exif_ifd) + struct.pack('<I', 0)
    t += struct.pack('<H', 1) + struct.pack('<HHII', 0x9003, 2, len(date), data) + struct.pack('<I', 0)
    t += date
    return b'Exif\0\0' + t

def jpeg(path, w, h, colour, date=None):
    args = ['pnmtojpeg']
    if date:
        ex = path + '.exif'
        with open(ex, 'wb') as f:
            block = exif(date)
            f.write(struct.pack('>H', len(block) + 2) + block)  # pnmtojpeg wants the APP1 length first
        args += ['--exif=' + ex]
    out = subprocess.run(args, input=ppm(w, h, *colour), capture_output=True, check=True).stdout
    with open(path, 'wb') as f:
        f.write(out)
    if date:
        os.remove(ex)

def png(path, w, h, colour):
    out = subprocess.run(['pnmtopng'], input=ppm(w, h, *colour), capture_output=True, check=True).stdout
    with open(path, 'wb') as f:
        f.write(out)

def heic(path, w, h, colour, date=None):
    # heif-enc keeps a JPEG's EXIF block as the HEIC's Exif item.
    src = path + ('.jpg' if date else '.png')
    (jpeg(src, w, h, colour, date) if date else png(src, w, h, colour))
    subprocess.run(['heif-enc', '-q', '60', '-o', path, src], capture_output=True, check=True)
    os.remove(src)

def movie(path, seconds, brand=b'qt  ', created=None):
    def box(kind, body):
        return struct.pack('>I', 8 + len(body)) + kind + body
    # The creation time counts seconds since 1904-01-01 UTC.
    since1904 = when(created) + 2082844800 if created else 0
    mvhd = struct.pack('>B3sIIII', 0, b'\0\0\0', since1904, since1904, 600, int(seconds * 600)) + b'\0' * 80
    # mdat first and moov last, as a camera writes a recording.
    return box(b'ftyp', brand + b'\0\0\0\0' + brand) + box(b'mdat', b'\0' * 256) + box(b'moov', box(b'mvhd', mvhd))

def video(path, seconds, brand=b'qt  ', created=None):
    with open(path, 'wb') as f:
        f.write(movie(path, seconds, brand, created))

def when(text):
    return calendar.timegm(time.strptime(text, '%Y-%m-%d %H:%M:%S'))

files = [
    # path, maker, file time (UTC)
    ('100APPLE/IMG_0001.JPG', lambda p: jpeg(p, 64, 48, (200, 60, 60), '2025:11:03 09:15:00'), '2025-11-03 01:15:00'),
    ('100APPLE/IMG_0002.HEIC', lambda p: heic(p, 64, 48, (60, 160, 80), '2025:12:24 20:00:00'), '2025-12-24 12:00:00'),
    ('100APPLE/IMG_0002.MOV', lambda p: video(p, 2.5), '2025-12-24 12:00:01'),
    ('100APPLE/IMG_0003.PNG', lambda p: png(p, 48, 64, (60, 60, 200)), '2026-01-05 08:30:00'),
    # Recorded at 10:00 UTC, copied onto the phone later: the movie header's time counts.
    ('100APPLE/IMG_0004.MOV', lambda p: video(p, 75, created='2026-01-06 10:00:00'), '2026-01-06 18:00:00'),
    ('101APPLE/IMG_0001.JPG', lambda p: jpeg(p, 48, 64, (180, 140, 40), '2026:01:07 20:45:00'), '2026-01-07 12:45:00'),
    ('101APPLE/IMG_0005.MP4', lambda p: video(p, 12, b'mp42'), '2026-01-08 10:00:00'),
]
for rel, make, stamp in files:
    path = os.path.join(roll, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    make(path)
    t = when(stamp)
    os.utime(path, (t, t))
