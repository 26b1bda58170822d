#!/usr/bin/env python3
# Writes the pictures bench_picture_decode decodes, and decodes one with PIL for its peer side.
#
#   picture_files.py make FOLDER SIZE      writes FOLDER/<kind>.<ext> for every kind below
#   picture_files.py serve FILE            for each line read, decodes FILE once and prints the
#                                          processor seconds it took (so that a caller can take turns)
#
# The picture is what a texture or photo holds: smooth gradients, soft structure, some noise, so that
# no codec meets only flat colour or only noise. Every kind is written by PIL, as most tools write it.
import io, sys, time

from PIL import Image


def picture(size):
    import random
    rng = random.Random(7)
    noise = bytes(rng.getrandbits(5) for _ in range(size * size))
    base = Image.linear_gradient('L').resize((size, size))
    r = base
    g = base.rotate(90)
    b = Image.radial_gradient('L').resize((size, size))
    noisy = Image.frombytes('L', (size, size), noise)
    r = Image.blend(r, noisy, 0.1)
    return Image.merge('RGB', (r, g, b))


KINDS = [
    # name, file, how PIL writes it
    ('png', 'png.png', dict(format='PNG', compress_level=6)),
    ('jpeg-baseline', 'baseline.jpg', dict(format='JPEG', quality=90)),
    ('jpeg-progressive', 'progressive.jpg', dict(format='JPEG', quality=90, progressive=True)),
    ('bmp', 'rgb.bmp', dict(format='BMP')),
    ('gif', 'palette.gif', dict(format='GIF')),
    ('tiff', 'rgb.tif', dict(format='TIFF')),
    ('tiff-lzw', 'lzw.tif', dict(format='TIFF', compression='tiff_lzw')),
    ('tiff-deflate', 'deflate.tif', dict(format='TIFF', compression='tiff_adobe_deflate')),
]


def make(folder, size):
    image = picture(size)
    for _, file, options in KINDS:
        target = image.quantize(256) if options['format'] == 'GIF' else image
        target.save(f'{folder}/{file}', **options)
    for name, file, _ in KINDS:
        print(name, file)


def seconds(data):
    start = time.thread_time()
    with Image.open(io.BytesIO(data)) as image:
        image.load()
    return time.thread_time() - start


def serve(file):
    data = open(file, 'rb').read()
    seconds(data)  # PIL loads its format plugins on the first picture it opens
    for _ in sys.stdin:
        print(seconds(data), flush=True)


if __name__ == '__main__':
    if sys.argv[1] == 'make':
        make(sys.argv[2], int(sys.argv[3]))
    else:
        serve(sys.argv[2])
