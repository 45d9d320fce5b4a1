"""Opens an image with Pillow, JPEG XL and AVIF too: this Pillow reads neither, so those go
through their reference decoders (djxl, avifdec) to a PNG first. A file the decoder refuses
ends the script with the decoder's message."""
import os
import subprocess
import sys

from PIL import Image

# Leading bytes of each format (after an ISO box's size field for the boxed ones), its name, and
# the decoder that writes it as PNG.
DECODED = [
    (b"\xff\x0a", "JXL", "djxl"),       # bare codestream
    (b"JXL \x0d\x0a\x87\x0a", "JXL", "djxl"),  # container
    (b"ftypavif", "AVIF", "avifdec"),
]


def open_image(path, scratch):
    """The image and its format's name; `scratch` is a folder for the decoded copy."""
    with open(path, "rb") as f:
        head = f.read(12)
    for magic, name, decoder in DECODED:
        if head.startswith(magic) or head[4:].startswith(magic):
            png = os.path.join(scratch, os.path.basename(path) + ".png")
            result = subprocess.run([decoder, path, png], capture_output=True, text=True)
            if result.returncode != 0:
                sys.exit("%s failed on %s: %s" % (decoder, path, result.stderr.strip()))
            return Image.open(png), name
    image = Image.open(path)
    return image, image.format
