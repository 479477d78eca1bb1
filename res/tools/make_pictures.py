#!/usr/bin/python3
"""Draws the built-in pictures of res/ (PNG and animated GIF).

Standard library only. Run by hand after changing a picture; the output is
committed and neither the build nor the tests run this script:

    python3 res/tools/make_pictures.py            # writes into res/
    python3 res/tools/make_pictures.py OUT_DIR    # writes elsewhere

Each picture is one function registered with @picture(path); add new ones
the same way.
"""
import math
import os
import struct
import sys
import zlib

SS = 4  # samples per pixel and axis for antialiasing


class Canvas:
    """RGBA picture with float channels 0..1, premultiplied-free over-blending."""

    def __init__(self, w, h, bg=(0, 0, 0, 0)):
        self.w, self.h = w, h
        self.px = [list(bg) for _ in range(w * h)]

    def blend(self, x, y, color, cover):
        if cover <= 0 or not (0 <= x < self.w and 0 <= y < self.h):
            return
        r, g, b, a = color
        a *= cover
        p = self.px[y * self.w + x]
        out_a = a + p[3] * (1 - a)
        if out_a <= 0:
            return
        for i, c in enumerate((r, g, b)):
            p[i] = (c * a + p[i] * p[3] * (1 - a)) / out_a
        p[3] = out_a

    def shape(self, inside, color, box=None):
        """Fills the points for which inside(x, y) holds (pixel centres at +0.5)."""
        x0, y0, x1, y1 = box or (0, 0, self.w, self.h)
        x0, y0 = max(0, int(x0)), max(0, int(y0))
        x1, y1 = min(self.w, int(math.ceil(x1))), min(self.h, int(math.ceil(y1)))
        step = 1.0 / SS
        for y in range(y0, y1):
            for x in range(x0, x1):
                n = 0
                for sy in range(SS):
                    py = y + (sy + 0.5) * step
                    for sx in range(SS):
                        if inside(x + (sx + 0.5) * step, py):
                            n += 1
                if n:
                    self.blend(x, y, color, n / (SS * SS))

    def circle(self, cx, cy, r, color):
        self.shape(lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r, color,
                   (cx - r - 1, cy - r - 1, cx + r + 1, cy + r + 1))

    def ring(self, cx, cy, r, width, color, start=0.0, span=360.0):
        """Ring of the given width; the arc runs clockwise from start (degrees, 0 = up)."""
        ri, ro = r - width / 2, r + width / 2

        def inside(x, y):
            d2 = (x - cx) ** 2 + (y - cy) ** 2
            if not ri * ri <= d2 <= ro * ro:
                return False
            if span >= 360:
                return True
            ang = (math.degrees(math.atan2(x - cx, cy - y)) - start) % 360
            return ang <= span
        self.shape(inside, color, (cx - ro - 1, cy - ro - 1, cx + ro + 1, cy + ro + 1))

    def rect(self, x0, y0, x1, y1, color, radius=0.0):
        def inside(x, y):
            if not (x0 <= x <= x1 and y0 <= y <= y1):
                return False
            if radius <= 0:
                return True
            qx = min(x - x0, x1 - x)
            qy = min(y - y0, y1 - y)
            if qx >= radius or qy >= radius:
                return True
            return (radius - qx) ** 2 + (radius - qy) ** 2 <= radius * radius
        self.shape(inside, color, (x0 - 1, y0 - 1, x1 + 1, y1 + 1))

    def line(self, ax, ay, bx, by, width, color):
        dx, dy = bx - ax, by - ay
        ln2 = dx * dx + dy * dy or 1e-9
        hw = width / 2

        def inside(x, y):
            t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / ln2))
            px, py = ax + t * dx - x, ay + t * dy - y
            return px * px + py * py <= hw * hw
        self.shape(inside, color, (min(ax, bx) - hw - 1, min(ay, by) - hw - 1,
                                   max(ax, bx) + hw + 1, max(ay, by) + hw + 1))

    def paste(self, other, ox, oy):
        for y in range(other.h):
            for x in range(other.w):
                p = other.px[y * other.w + x]
                if p[3] > 0:
                    self.blend(ox + x, oy + y, (p[0], p[1], p[2], 1.0), p[3])

    def rgba8(self):
        return [tuple(int(round(max(0.0, min(1.0, c)) * 255)) for c in p) for p in self.px]


def rgb(hexcode, alpha=1.0):
    v = int(hexcode.lstrip("#"), 16)
    return ((v >> 16) / 255.0, ((v >> 8) & 255) / 255.0, (v & 255) / 255.0, alpha)


def mix(c1, c2, t):
    return tuple(a + (b - a) * t for a, b in zip(c1, c2))


# ---------------------------------------------------------------- encoders

def png_bytes(canvas):
    raw = bytearray()
    for y, px in enumerate(_rows(canvas)):
        raw.append(0)
        for p in px:
            raw.extend(p)
    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    data = b"\x89PNG\r\n\x1a\n"
    data += chunk(b"IHDR", struct.pack(">IIBBBBB", canvas.w, canvas.h, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    data += chunk(b"IEND", b"")
    return data


def write_png(path, canvas):
    _write(path, png_bytes(canvas))


def write_icns(path, canvases):
    """A macOS icon file of PNG entries (128, 256 and 512 pixels: ic07, ic08, ic09)."""
    kinds = {128: b"ic07", 256: b"ic08", 512: b"ic09"}
    body = b""
    for c in canvases:
        png = png_bytes(c)
        body += kinds[c.w] + struct.pack(">I", len(png) + 8) + png
    _write(path, b"icns" + struct.pack(">I", len(body) + 8) + body)


def _rows(canvas):
    px = canvas.rgba8()
    return [px[y * canvas.w:(y + 1) * canvas.w] for y in range(canvas.h)]


def _lzw(indices, min_code):
    clear, end = 1 << min_code, (1 << min_code) + 1
    out, bits, nbits = bytearray(), 0, 0
    size = min_code + 1

    def emit(code):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += size
        while nbits >= 8:
            out.append(bits & 255)
            bits >>= 8
            nbits -= 8
    table = {(i,): i for i in range(clear)}
    nxt = end + 1
    emit(clear)
    w = ()
    for k in indices:
        wk = w + (k,)
        if wk in table:
            w = wk
            continue
        emit(table[w])
        if nxt < 4096:
            table[wk] = nxt
            nxt += 1
            if nxt > (1 << size) and size < 12:
                size += 1
        else:
            emit(clear)
            table = {(i,): i for i in range(clear)}
            nxt, size = end + 1, min_code + 1
        w = (k,)
    if w:
        emit(table[w])
    emit(end)
    if nbits:
        out.append(bits & 255)
    blocks = bytearray()
    for i in range(0, len(out), 255):
        part = out[i:i + 255]
        blocks.append(len(part))
        blocks.extend(part)
    blocks.append(0)
    return bytes(blocks)


def write_gif(path, frames, delay_ms):
    """Looping GIF; pixels under half alpha become transparent (index 0)."""
    w, h = frames[0].w, frames[0].h
    palette = [(0, 0, 0)]
    lookup = {}
    indexed = []
    for f in frames:
        idx = []
        for p in f.rgba8():
            if p[3] < 128:
                idx.append(0)
                continue
            key = p[:3]
            if key not in lookup:
                if len(palette) >= 256:
                    raise ValueError("too many colours in " + path)
                lookup[key] = len(palette)
                palette.append(key)
            idx.append(lookup[key])
        indexed.append(idx)
    depth = max(1, (len(palette) - 1).bit_length())
    palette += [(0, 0, 0)] * ((1 << depth) - len(palette))
    data = bytearray(b"GIF89a")
    data += struct.pack("<HHBBB", w, h, 0x80 | 0x70 | (depth - 1), 0, 0)
    for c in palette:
        data += bytes(c)
    data += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"  # repeat forever
    for idx in indexed:
        data += struct.pack("<BBBBHB", 0x21, 0xF9, 4, (2 << 2) | 1, delay_ms // 10, 0) + b"\x00"
        data += struct.pack("<BHHHHB", 0x2C, 0, 0, w, h, 0)
        min_code = max(2, depth)
        data.append(min_code)
        data += _lzw(idx, min_code)
    data += b"\x3b"
    _write(path, bytes(data))


def _write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


# ---------------------------------------------------------------- pictures

PICTURES = []


def picture(path):
    def register(fn):
        PICTURES.append((path, fn))
        return fn
    return register


ACCENT = rgb("#00BC9C")
WHITE = rgb("#FFFFFF")


def strip(size, draw_icon, looks):
    """Three looks side by side: normal, hover, pressed. looks: (icon colour, plate colour or None)."""
    c = Canvas(size * len(looks), size)
    for i, (fg, plate) in enumerate(looks):
        cell = Canvas(size, size)
        if plate:
            cell.rect(0.5, 0.5, size - 0.5, size - 0.5, plate, radius=size * 0.2)
        draw_icon(cell, size, fg)
        c.paste(cell, i * size, 0)
    return c


BAR_LOOKS = [(rgb("#C8C8C8"), None), (WHITE, rgb("#FFFFFF", 0.18)), (WHITE, rgb("#FFFFFF", 0.32))]
CLOSE_LOOKS = [(rgb("#9A9A9A"), None), (WHITE, rgb("#E04848")), (WHITE, rgb("#B83232"))]


def icon_min(c, s, fg):
    c.line(s * 0.28, s * 0.5, s * 0.72, s * 0.5, s * 0.08, fg)


def icon_max(c, s, fg):
    w = s * 0.07
    a, b = s * 0.28, s * 0.72
    for (x0, y0, x1, y1) in ((a, a, b, a), (b, a, b, b), (b, b, a, b), (a, b, a, a)):
        c.line(x0, y0, x1, y1, w, fg)


def icon_restore(c, s, fg):
    w = s * 0.07
    a, b, o = s * 0.26, s * 0.64, s * 0.1
    for (x0, y0, x1, y1) in ((a, a + o, b, a + o), (b, a + o, b, b + o), (b, b + o, a, b + o), (a, b + o, a, a + o)):
        c.line(x0, y0, x1, y1, w, fg)
    c.line(a + o, a, b + o, a, w, fg)
    c.line(b + o, a, b + o, b, w, fg)


def icon_close(c, s, fg):
    a, b = s * 0.3, s * 0.7
    c.line(a, a, b, b, s * 0.08, fg)
    c.line(a, b, b, a, s * 0.08, fg)


@picture("btns/min.png")
def btn_min():
    return strip(22, icon_min, BAR_LOOKS)


@picture("btns/max.png")
def btn_max():
    return strip(22, icon_max, BAR_LOOKS)


@picture("btns/restore.png")
def btn_restore():
    return strip(22, icon_restore, BAR_LOOKS)


@picture("btns/close.png")
def btn_close():
    return strip(26, icon_close, CLOSE_LOOKS)


@picture("imgs/close.png")
def img_close():
    looks = [(rgb("#FFFFFF", 0.5), None), (WHITE, rgb("#FFFFFF", 0.15)), (WHITE, rgb("#000000", 0.25))]
    return strip(25, icon_close, looks)


def chevron(left):
    s = 24
    c = Canvas(s, s)
    grey = rgb("#787878")
    tip, back = (s * 0.36, s * 0.62) if left else (s * 0.64, s * 0.38)
    c.line(back, s * 0.24, tip, s * 0.5, 2.2, grey)
    c.line(tip, s * 0.5, back, s * 0.76, 2.2, grey)
    return c


@picture("btns/page_up.png")
def page_up():
    return chevron(True)


@picture("btns/page_down.png")
def page_down():
    return chevron(False)


def logo(size):
    """The product mark: a rounded accent square with a white lens."""
    c = Canvas(size, size)
    c.rect(0.5, 0.5, size - 0.5, size - 0.5, ACCENT, radius=size * 0.22)
    m = size / 2
    c.ring(m, m, size * 0.27, size * 0.09, WHITE)
    c.circle(m, m, size * 0.1, WHITE)
    c.circle(size * 0.76, size * 0.24, size * 0.05, WHITE)
    return c


@picture("imgs/qivora.png")
def img_logo():
    return logo(80)


@picture("imgs/qivora_login_title.png")
def img_login_logo():
    return logo(56)


def dot_frames():
    frames = []
    size, n = 140, 12
    light = rgb("#D5F2EC")
    for k in range(n):
        c = Canvas(size, size)
        for i in range(n):
            ang = 2 * math.pi * i / n
            age = (k - i) % n  # 0 = the leading dot
            t = min(1.0, age / (n - 1) * 1.6)
            cx = size / 2 + math.sin(ang) * size * 0.34
            cy = size / 2 - math.cos(ang) * size * 0.34
            c.circle(cx, cy, size * (0.075 - 0.03 * t), mix(ACCENT, light, t))
        frames.append(c)
    return frames


@picture("imgs/dot_waiting.gif")
def dot_waiting():
    return dot_frames(), 50


def spinner(size, k, n, fg, track):
    c = Canvas(size, size)
    m = size / 2
    c.ring(m, m, size * 0.36, size * 0.1, track)
    c.ring(m, m, size * 0.36, size * 0.1, fg, start=360.0 * k / n, span=100)
    return c


@picture("gif/loading.gif")
def loading_gif():
    return [spinner(64, k, 29, WHITE, rgb("#8C8C8C")) for k in range(29)], 50


def state_frame(k):
    size, n = 162, 29
    c = spinner(size, k, n, ACCENT, rgb("#00BC9C", 0.18))
    pulse = 0.5 + 0.5 * math.sin(2 * math.pi * k / n)
    c.circle(size / 2, size / 2, size * (0.09 + 0.03 * pulse), rgb("#00BC9C", 0.55 + 0.45 * pulse))
    return c


for _k in range(29):
    picture("gif/state_sequencen_%d.png" % _k)(lambda k=_k: state_frame(k))


# ---------------------------------------------------------------- shell: user menu, About page

@picture("imgs/triangle.png")
def img_triangle():
    """The small pointer above the user menu, in the menu's grey."""
    c = Canvas(16, 8)
    grey = (68 / 255.0, 68 / 255.0, 68 / 255.0, 1.0)
    c.shape(lambda x, y: y >= 8 - 8 * (1 - abs(x - 8) / 8.0), grey)
    return c


@picture("imgs/dot_white.png")
def img_dot_white():
    c = Canvas(6, 6)
    c.circle(3, 3, 2.6, WHITE)
    return c


@picture("imgs/about_logo.png")
def img_about_logo():
    return logo(160)

# ---------------------------------------------------------------- end of shell block


# ---------------------------------------------------------------- shell: main window pictures

GRID_LOOKS = {"": rgb("#9A9A9A"), "_hover": rgb("#4A70A5"), "_press": rgb("#2F4F7A")}


def grid_icon(n, fg, size=40):
    """A view-mode picture: n panes in the layout the grid uses."""
    c = Canvas(size, size)
    m, g = size * 0.12, size * 0.06
    w = size - 2 * m
    if n == 1:
        cells = [(0, 0, 1, 1)]
    elif n == 4:
        cells = [(x / 2, y / 2, 0.5, 0.5) for y in range(2) for x in range(2)]
    elif n == 6:
        cells = [(0, 0, 2 / 3, 2 / 3), (2 / 3, 0, 1 / 3, 1 / 3), (2 / 3, 1 / 3, 1 / 3, 1 / 3)]
        cells += [(x / 3, 2 / 3, 1 / 3, 1 / 3) for x in range(3)]
    else:
        cells = [(x / 3, y / 3, 1 / 3, 1 / 3) for y in range(3) for x in range(3)]
    for (x, y, cw, ch) in cells:
        c.rect(m + x * w + g / 2, m + y * w + g / 2, m + (x + cw) * w - g / 2, m + (y + ch) * w - g / 2, fg,
               radius=size * 0.03)
    return c


for _n in (1, 4, 6, 9):
    for _state, _fg in GRID_LOOKS.items():
        picture("btns/grid_%d_2x%s.png" % (_n, _state))(lambda n=_n, fg=_fg: grid_icon(n, fg))


def split_icon(fg, size=40):
    """The view-mode picker's picture: a framed screen split in four."""
    m = size * 0.14
    out = Canvas(size, size)
    out.rect(m, m, size - m, size - m, fg, radius=size * 0.08)
    hole = lambda x, y: m + 3 <= x <= size - m - 3 and m + 3 <= y <= size - m - 3
    for y in range(size):
        for x in range(size):
            if hole(x + 0.5, y + 0.5):
                out.px[y * size + x] = [0, 0, 0, 0]
    out.line(size / 2, m + 2, size / 2, size - m - 2, 2.5, fg)
    out.line(m + 2, size / 2, size - m - 2, size / 2, 2.5, fg)
    return out


for _state, _fg in GRID_LOOKS.items():
    picture("btns/split_screen_2x%s.png" % _state)(lambda fg=_fg: split_icon(fg))


@picture("imgs/no_dev.png")
def img_no_dev():
    """The empty-grid picture: a grey camera on a soft round backdrop."""
    w, h = 327, 270
    c = Canvas(w, h)
    c.circle(w / 2, h / 2, 118, rgb("#EEF1F5"))
    body = rgb("#B8C0CC")
    c.rect(98, 92, 214, 170, body, radius=16)
    c.circle(156, 131, 30, WHITE)
    c.circle(156, 131, 20, body)
    c.circle(156, 131, 9, WHITE)
    c.rect(214, 112, 246, 150, body, radius=6)
    c.rect(120, 78, 160, 94, body, radius=5)
    c.line(110, 196, 220, 196, 5, rgb("#D3D8E0"))
    return c


@picture("imgs/qivora_gray.png")
def img_qivora_gray():
    size = 240
    c = Canvas(size, size)
    grey = rgb("#3A3A3A")
    c.rect(0.5, 0.5, size - 0.5, size - 0.5, grey, radius=size * 0.22)
    m = size / 2
    light = rgb("#5C5C5C")
    c.ring(m, m, size * 0.27, size * 0.09, light)
    c.circle(m, m, size * 0.1, light)
    c.circle(size * 0.76, size * 0.24, size * 0.05, light)
    return c


@picture("imgs/tooltip_bg.png")
def img_tooltip_bg():
    """Background of the view-mode panel: a dark rounded box with a pointer on top."""
    w, h = 300, 84
    c = Canvas(w, h)
    bg = rgb("#2B2B2B", 0.96)
    c.rect(0.5, 8.5, w - 0.5, h - 0.5, bg, radius=6)
    c.shape(lambda x, y: 0 <= y <= 9 and abs(x - w / 2) <= (y - 0.5) * 0.9 + 0.5, bg, (w / 2 - 12, 0, w / 2 + 12, 10))
    return c


ROOM_KEYS = (["all_1", "attic_1", "babyroom_1", "backyard_1"] + ["balcony_%d" % i for i in (1, 2, 3)] +
             ["basement_1", "bathroom_1", "bathroom_2"] + ["bedroom_%d" % i for i in range(1, 6)] +
             ["car_1", "cloakroom_1", "default_1"] + ["dinging_%d" % i for i in (1, 2, 3)] +
             ["familyroom_1", "familyroom_2", "garden_1", "kidsroom_1"] + ["kitchen_%d" % i for i in (1, 2, 3)] +
             ["livingroom_%d" % i for i in range(1, 6)] + ["mcidaroom_1"] + ["more_%d" % i for i in range(1, 6)] +
             ["office_%d" % i for i in (1, 2, 3)] + ["outdoor_1", "recroom_1", "seat_1", "set_1", "share_1"] +
             ["study_%d" % i for i in (1, 2, 3)] + ["washroom_%d" % i for i in (1, 2, 3)] +
             ["wear_1", "workshop_1", "workshop_2"])


def glyph_house(c, s, fg):
    c.line(s * 0.2, s * 0.5, s * 0.5, s * 0.22, 2.2, fg)
    c.line(s * 0.5, s * 0.22, s * 0.8, s * 0.5, 2.2, fg)
    c.line(s * 0.3, s * 0.46, s * 0.3, s * 0.8, 2.2, fg)
    c.line(s * 0.7, s * 0.46, s * 0.7, s * 0.8, 2.2, fg)
    c.line(s * 0.3, s * 0.8, s * 0.7, s * 0.8, 2.2, fg)


def glyph_bed(c, s, fg):
    c.line(s * 0.18, s * 0.3, s * 0.18, s * 0.78, 2.2, fg)
    c.line(s * 0.18, s * 0.62, s * 0.82, s * 0.62, 2.2, fg)
    c.line(s * 0.82, s * 0.5, s * 0.82, s * 0.78, 2.2, fg)
    c.rect(s * 0.3, s * 0.46, s * 0.82, s * 0.58, fg, radius=1.5)
    c.circle(s * 0.3, s * 0.46, s * 0.07, fg)


def glyph_tree(c, s, fg):
    c.circle(s * 0.5, s * 0.4, s * 0.2, fg)
    c.line(s * 0.5, s * 0.5, s * 0.5, s * 0.82, 2.4, fg)
    c.line(s * 0.3, s * 0.82, s * 0.7, s * 0.82, 2.0, fg)


def glyph_car(c, s, fg):
    c.rect(s * 0.16, s * 0.46, s * 0.84, s * 0.68, fg, radius=2)
    c.line(s * 0.28, s * 0.46, s * 0.38, s * 0.3, 2.0, fg)
    c.line(s * 0.38, s * 0.3, s * 0.62, s * 0.3, 2.0, fg)
    c.line(s * 0.62, s * 0.3, s * 0.72, s * 0.46, 2.0, fg)
    c.circle(s * 0.32, s * 0.72, s * 0.08, fg)
    c.circle(s * 0.68, s * 0.72, s * 0.08, fg)


def glyph_drop(c, s, fg):
    c.circle(s * 0.5, s * 0.6, s * 0.2, fg)
    c.shape(lambda x, y: y >= s * 0.2 and y <= s * 0.6 and abs(x - s * 0.5) <= (y - s * 0.2) * 0.5, fg)


def glyph_pot(c, s, fg):
    c.rect(s * 0.22, s * 0.42, s * 0.78, s * 0.76, fg, radius=3)
    c.line(s * 0.14, s * 0.46, s * 0.86, s * 0.46, 2.0, fg)
    c.line(s * 0.4, s * 0.22, s * 0.4, s * 0.34, 1.8, fg)
    c.line(s * 0.6, s * 0.22, s * 0.6, s * 0.34, 1.8, fg)


def glyph_desk(c, s, fg):
    c.line(s * 0.14, s * 0.5, s * 0.86, s * 0.5, 2.4, fg)
    c.line(s * 0.22, s * 0.5, s * 0.22, s * 0.8, 2.0, fg)
    c.line(s * 0.78, s * 0.5, s * 0.78, s * 0.8, 2.0, fg)
    c.rect(s * 0.36, s * 0.24, s * 0.64, s * 0.44, fg, radius=1.5)


def glyph_hanger(c, s, fg):
    c.line(s * 0.5, s * 0.22, s * 0.5, s * 0.36, 2.0, fg)
    c.line(s * 0.5, s * 0.36, s * 0.16, s * 0.68, 2.0, fg)
    c.line(s * 0.5, s * 0.36, s * 0.84, s * 0.68, 2.0, fg)
    c.line(s * 0.16, s * 0.68, s * 0.84, s * 0.68, 2.0, fg)


def glyph_sofa(c, s, fg):
    c.rect(s * 0.2, s * 0.36, s * 0.8, s * 0.56, fg, radius=3)
    c.rect(s * 0.12, s * 0.5, s * 0.88, s * 0.7, fg, radius=3)
    c.line(s * 0.2, s * 0.7, s * 0.2, s * 0.8, 2.0, fg)
    c.line(s * 0.8, s * 0.7, s * 0.8, s * 0.8, 2.0, fg)


def glyph_gear(c, s, fg):
    c.ring(s * 0.5, s * 0.5, s * 0.2, s * 0.1, fg)
    for k in range(8):
        a = math.pi * k / 4
        c.line(s * 0.5 + math.cos(a) * s * 0.24, s * 0.5 + math.sin(a) * s * 0.24,
               s * 0.5 + math.cos(a) * s * 0.33, s * 0.5 + math.sin(a) * s * 0.33, 2.6, fg)


def glyph_share(c, s, fg):
    pts = [(0.7, 0.26), (0.3, 0.5), (0.7, 0.74)]
    c.line(s * pts[0][0], s * pts[0][1], s * pts[1][0], s * pts[1][1], 1.8, fg)
    c.line(s * pts[1][0], s * pts[1][1], s * pts[2][0], s * pts[2][1], 1.8, fg)
    for x, y in pts:
        c.circle(s * x, s * y, s * 0.09, fg)


def glyph_dots(c, s, fg):
    for x in (0.3, 0.5, 0.7):
        c.circle(s * x, s * 0.5, s * 0.07, fg)


ROOM_GLYPHS = {
    "all": glyph_house, "attic": glyph_house, "babyroom": glyph_bed, "backyard": glyph_tree, "balcony": glyph_tree,
    "basement": glyph_house, "bathroom": glyph_drop, "bedroom": glyph_bed, "car": glyph_car,
    "cloakroom": glyph_hanger, "default": glyph_house, "dinging": glyph_pot, "familyroom": glyph_sofa,
    "garden": glyph_tree, "kidsroom": glyph_bed, "kitchen": glyph_pot, "livingroom": glyph_sofa,
    "mcidaroom": glyph_sofa, "more": glyph_dots, "office": glyph_desk, "outdoor": glyph_tree, "recroom": glyph_sofa,
    "seat": glyph_sofa, "set": glyph_gear, "share": glyph_share, "study": glyph_desk, "washroom": glyph_drop,
    "wear": glyph_hanger, "workshop": glyph_desk,
}


def room_icon(key, size=30):
    """A room button picture: the room kind's glyph; later variants of a kind
    carry one or two small marks in the corner."""
    kind, variant = key.rsplit("_", 1)
    c = Canvas(size, size)
    fg = rgb("#FFFFFF", 0.85)
    ROOM_GLYPHS[kind](c, size, fg)
    for i in range(int(variant) - 1):
        c.circle(size * 0.9 - i * 4, size * 0.1 + 1, 1.4, rgb("#4A70A5"))
    return c


for _key in ROOM_KEYS:
    picture("rooms/%s_normal.png" % _key)(lambda k=_key: room_icon(k))

# ---------------------------------------------------------------- end of shell main window pictures


# ---- sign-in -------------------------------------------------------------------

BLUE = rgb("#205BA9")
GREY = rgb("#999999")


@picture("imgs/qivora_logo.png")
def img_signin_logo():
    return logo(120)


def eye(open_):
    s = 40
    c = Canvas(s, s)
    m = s / 2
    # Upper and lower lid as two arcs of a ring, the pupil inside.
    c.ring(m, m + 9, 17, 2.6, GREY, start=-58, span=116)
    if open_:
        c.ring(m, m - 9, 17, 2.6, GREY, start=122, span=116)
        c.circle(m, m, 5, GREY)
    else:
        for k in (-10, 0, 10):
            c.line(m + k * 0.9, m + 6.5, m + k * 1.2, m + 11.5, 2.2, GREY)
    return c


@picture("btns/icon_eye.png")
def btn_icon_eye():
    return eye(True)


@picture("btns/icon_noeye.png")
def btn_icon_noeye():
    return eye(False)


@picture("btns/login_arrow_bottom_3x.png")
def btn_arrow_bottom():
    s = 60
    c = Canvas(s, s)
    c.line(s * 0.26, s * 0.38, s * 0.5, s * 0.62, 5, BLUE)
    c.line(s * 0.5, s * 0.62, s * 0.74, s * 0.38, 5, BLUE)
    return c


@picture("btns/dk_search_icon.png")
def btn_search():
    s = 40
    c = Canvas(s, s)
    c.ring(s * 0.43, s * 0.43, s * 0.25, 3.2, GREY)
    c.line(s * 0.62, s * 0.62, s * 0.84, s * 0.84, 3.6, GREY)
    return c


@picture("imgs/dk_kit_item_normal.png")
def img_tick_off():
    c = Canvas(20, 20)
    c.ring(10, 10, 8.5, 1.4, rgb("#BBBBBB"))
    return c


@picture("imgs/dk_kit_item_checked.png")
def img_tick_on():
    c = Canvas(20, 20)
    c.circle(10, 10, 9.2, BLUE)
    c.line(5.6, 10.2, 8.7, 13.2, 1.8, WHITE)
    c.line(8.7, 13.2, 14.6, 7.0, 1.8, WHITE)
    return c


@picture("imgs/login.png")
def img_login_backdrop():
    """A calm scene for the left of the sign-in window: a camera on a home."""
    w, h = 520, 420
    c = Canvas(w, h)
    pale, mid = rgb("#E8EFF8"), rgb("#C9D8EC")
    c.circle(260, 230, 170, pale)
    c.rect(150, 210, 370, 360, WHITE, radius=10)
    c.line(130, 222, 260, 110, 14, mid)
    c.line(260, 110, 390, 222, 14, mid)
    c.rect(235, 285, 285, 360, mid, radius=6)
    c.rect(175, 240, 220, 280, pale, radius=4)
    c.rect(300, 240, 345, 280, pale, radius=4)
    # The camera on the gable.
    c.rect(225, 140, 295, 186, BLUE, radius=14)
    c.circle(260, 163, 15, WHITE)
    c.circle(260, 163, 8, rgb("#173F78"))
    c.circle(285, 149, 3, ACCENT)
    return c


# ---------------------------------------------------------------- camera tile

def timeline_arrow(left):
    """Three looks of a timeline step button, 32 x 32 each."""
    s = 32
    looks = [(rgb("#B4B4B4"), None), (WHITE, rgb("#FF4E00", 0.85)), (WHITE, rgb("#EF7C4C", 0.8))]
    c = Canvas(s * 3, s)
    for i, (fg, plate) in enumerate(looks):
        cell = Canvas(s, s)
        if plate:
            cell.circle(s / 2, s / 2, s * 0.36, plate)
        tip, back = (s * 0.4, s * 0.58) if left else (s * 0.6, s * 0.42)
        cell.line(back, s * 0.34, tip, s * 0.5, 2.4, fg)
        cell.line(tip, s * 0.5, back, s * 0.66, 2.4, fg)
        c.paste(cell, i * s, 0)
    return c


@picture("btns/timeline_btn_left.png")
def timeline_btn_left():
    return timeline_arrow(True)


@picture("btns/timeline_btn_right.png")
def timeline_btn_right():
    return timeline_arrow(False)


@picture("btns/yuntai.png")
def yuntai_pad():
    """The pan-tilt pad: normal and hover side by side, 70 x 70 each."""
    s = 70
    c = Canvas(s * 2, s)
    for i, (fill, ring) in enumerate(((rgb("#000000", 0.45), rgb("#FFFFFF", 0.35)),
                                      (rgb("#000000", 0.6), rgb("#FFFFFF", 0.7)))):
        cell = Canvas(s, s)
        cell.circle(s / 2, s / 2, s / 2 - 1, fill)
        cell.ring(s / 2, s / 2, s / 2 - 2, 1.5, ring)
        cell.circle(s / 2, s / 2, 5, ring)
        c.paste(cell, i * s, 0)
    return c


def yuntai_arrow(direction):
    """Three looks of one pad arrow (normal, hover, pressed), 22 x 19 each."""
    w, h = 22, 19
    looks = [rgb("#FFFFFF", 0.7), WHITE, ACCENT]
    pts = {"left": ((7, 9.5), (15, 4), (15, 15)), "right": ((15, 9.5), (7, 4), (7, 15)),
           "up": ((11, 5), (5, 14), (17, 14)), "down": ((11, 14), (5, 5), (17, 5))}[direction]
    c = Canvas(w * 3, h)
    for i, fg in enumerate(looks):
        cell = Canvas(w, h)
        (ax, ay), (bx, by), (cx, cy) = pts

        def inside(x, y, ax=ax, ay=ay, bx=bx, by=by, cx=cx, cy=cy):
            d1 = (x - bx) * (ay - by) - (ax - bx) * (y - by)
            d2 = (x - cx) * (by - cy) - (bx - cx) * (y - cy)
            d3 = (x - ax) * (cy - ay) - (cx - ax) * (y - ay)
            neg = d1 < 0 or d2 < 0 or d3 < 0
            pos = d1 > 0 or d2 > 0 or d3 > 0
            return not (neg and pos)
        cell.shape(inside, fg)
        c.paste(cell, i * w, 0)
    return c


for _d in ("left", "up", "right", "down"):
    picture("btns/yuntai_%s.png" % _d)(lambda d=_d: yuntai_arrow(d))


@picture("imgs/pincode_bg.png")
def pincode_bg():
    s = 52
    c = Canvas(s, s)
    c.rect(1, 1, s - 1, s - 1, rgb("#FFFFFF", 0.12), radius=8)
    c.line(12, s - 10, s - 12, s - 10, 2, rgb("#FFFFFF", 0.6))
    return c


def magnifier(plus):
    s = 32
    c = Canvas(s, s)
    dark = rgb("#000000", 0.6)
    c.line(19, 19, 28, 28, 5, dark)
    c.line(19, 19, 28, 28, 3, WHITE)
    c.circle(13, 13, 10, dark)
    c.ring(13, 13, 9, 2, WHITE)
    c.line(8.5, 13, 17.5, 13, 2, WHITE)
    if plus:
        c.line(13, 8.5, 13, 17.5, 2, WHITE)
    return c


@picture("imgs/zoom_in.png")
def zoom_in_cursor():
    return magnifier(True)


@picture("imgs/zoom_out.png")
def zoom_out_cursor():
    return magnifier(False)


# Device-tree icons of the developer console: a camera or a recorder box,
# green when online, grey when offline.
def dev_tree_icon(recorder, online):
    s = 16
    c = Canvas(s, s)
    col = rgb("#2EA043") if online else rgb("#8C8C8C")
    if recorder:
        c.rect(1.5, 4.5, 14.5, 11.5, col, radius=1.5)
        c.rect(3.5, 6.5, 5.5, 8.5, WHITE)
        c.line(7.5, 9.5, 12.5, 9.5, 1.2, WHITE)
    else:
        c.rect(1.5, 4.5, 10.5, 11.5, col, radius=1.5)
        c.line(10.5, 8, 14.5, 5.5, 1.6, col)
        c.line(10.5, 8, 14.5, 10.5, 1.6, col)
        c.circle(6, 8, 1.8, WHITE)
    return c


@picture("devtools/ipc_connect.png")
def dev_ipc_connect():
    return dev_tree_icon(False, True)


@picture("devtools/ipc_disconnect.png")
def dev_ipc_disconnect():
    return dev_tree_icon(False, False)


@picture("devtools/nvr_connect.png")
def dev_nvr_connect():
    return dev_tree_icon(True, True)


@picture("devtools/nvr_disconnect.png")
def dev_nvr_disconnect():
    return dev_tree_icon(True, False)
# ---------------------------------------------------------------- camera tile: bars, pages, toast

def tri(c, pts, color):
    (ax, ay), (bx, by), (cx, cy) = pts

    def inside(x, y):
        d1 = (x - bx) * (ay - by) - (ax - bx) * (y - by)
        d2 = (x - cx) * (by - cy) - (bx - cx) * (y - cy)
        d3 = (x - ax) * (cy - ay) - (cx - ax) * (y - ay)
        return not ((d1 < 0 or d2 < 0 or d3 < 0) and (d1 > 0 or d2 > 0 or d3 > 0))
    c.shape(inside, color, (min(ax, bx, cx) - 1, min(ay, by, cy) - 1, max(ax, bx, cx) + 1, max(ay, by, cy) + 1))


def tile_icon_stop(c, s, fg):
    c.rect(s * 0.3, s * 0.3, s * 0.7, s * 0.7, fg, radius=s * 0.06)


def tile_speaker(c, s, fg):
    c.rect(s * 0.18, s * 0.4, s * 0.32, s * 0.6, fg)
    tri(c, ((s * 0.3, s * 0.5), (s * 0.5, s * 0.22), (s * 0.5, s * 0.78)), fg)


def tile_icon_sound(c, s, fg):
    tile_speaker(c, s, fg)
    c.ring(s * 0.5, s * 0.5, s * 0.16, s * 0.06, fg, start=45, span=90)
    c.ring(s * 0.5, s * 0.5, s * 0.28, s * 0.06, fg, start=45, span=90)


def tile_icon_mute(c, s, fg):
    tile_speaker(c, s, fg)
    c.line(s * 0.6, s * 0.38, s * 0.82, s * 0.62, s * 0.07, fg)
    c.line(s * 0.6, s * 0.62, s * 0.82, s * 0.38, s * 0.07, fg)


def tile_icon_camera(c, s, fg):
    c.rect(s * 0.16, s * 0.32, s * 0.84, s * 0.76, fg, radius=s * 0.08)
    c.rect(s * 0.36, s * 0.24, s * 0.6, s * 0.34, fg, radius=s * 0.03)
    c.circle(s * 0.5, s * 0.54, s * 0.15, rgb("#202020"))
    c.circle(s * 0.5, s * 0.54, s * 0.09, fg)


def tile_icon_record_on(c, s, fg):
    c.ring(s * 0.5, s * 0.5, s * 0.3, s * 0.06, fg)
    c.circle(s * 0.5, s * 0.5, s * 0.16, rgb("#E74D4D"))


def tile_icon_record_off(c, s, fg):
    c.ring(s * 0.5, s * 0.5, s * 0.3, s * 0.06, rgb("#E74D4D"))
    c.rect(s * 0.38, s * 0.38, s * 0.62, s * 0.62, rgb("#E74D4D"), radius=s * 0.03)


def corners(c, s, fg, inward):
    a, b, w = s * 0.22, s * 0.78, s * 0.07
    k = s * 0.16
    for (x, y, dx, dy) in ((a, a, 1, 1), (b, a, -1, 1), (a, b, 1, -1), (b, b, -1, -1)):
        if inward:
            x, y, dx, dy = x + dx * k, y + dy * k, -dx, -dy
        c.line(x, y, x + dx * k, y, w, fg)
        c.line(x, y, x, y + dy * k, w, fg)


def tile_icon_full(c, s, fg):
    corners(c, s, fg, False)


def tile_icon_normal(c, s, fg):
    corners(c, s, fg, True)


def tile_icon_play(c, s, fg):
    c.ring(s * 0.5, s * 0.5, s * 0.4, s * 0.05, fg)
    tri(c, ((s * 0.4, s * 0.32), (s * 0.4, s * 0.68), (s * 0.7, s * 0.5)), fg)


def tile_icon_house_keeping(c, s, fg):
    c.circle(s * 0.5, s * 0.5, s * 0.4, rgb("#000000", 0.45))
    c.ring(s * 0.5, s * 0.5, s * 0.4, s * 0.03, fg)
    glyph_house(c, s, fg)
    c.circle(s * 0.5, s * 0.6, s * 0.06, fg)


TILE_LOOKS = [(rgb("#E6E6E6"), None), (WHITE, rgb("#FFFFFF", 0.18)), (ACCENT, rgb("#FFFFFF", 0.12))]
for _name, _size, _fn in (("tile_stop", 30, tile_icon_stop), ("tile_sound", 32, tile_icon_sound),
                          ("tile_mute", 32, tile_icon_mute), ("tile_screenshot", 32, tile_icon_camera),
                          ("tile_record_on", 32, tile_icon_record_on), ("tile_record_off", 32, tile_icon_record_off),
                          ("tile_full_screen", 32, tile_icon_full), ("tile_normal_screen", 32, tile_icon_normal),
                          ("tile_play", 60, tile_icon_play), ("tile_house_keeping", 70, tile_icon_house_keeping)):
    picture("btns/%s.png" % _name)(lambda size=_size, fn=_fn: strip(size, fn, TILE_LOOKS))


@picture("imgs/tile_state_sleep.png")
def tile_state_sleep():
    s = 40
    c = Canvas(s, s)
    grey = rgb("#9A9A9A")
    c.shape(lambda x, y: (x - 20) ** 2 + (y - 20) ** 2 <= 15 ** 2 and (x - 27) ** 2 + (y - 14) ** 2 > 12 ** 2, grey)
    return c


@picture("imgs/tile_state_fail.png")
def tile_state_fail():
    s = 40
    c = Canvas(s, s)
    red = rgb("#E74D4D")
    c.ring(20, 20, 16, 3, red)
    c.line(20, 11, 20, 23, 3.4, red)
    c.circle(20, 29, 2.1, red)
    return c


@picture("btns/video.png")
def tile_video_mark():
    s = 120
    c = Canvas(s, s)
    c.circle(60, 60, 44, rgb("#000000", 0.5))
    c.ring(60, 60, 44, 4, WHITE)
    tri(c, ((48, 38), (48, 82), (86, 60)), WHITE)
    return c


@picture("imgs/cam_bg.png")
def tile_cam_bg():
    w, h = 160, 90
    c = Canvas(w, h)
    top, bottom = rgb("#2B3440"), rgb("#12161C")
    for y in range(h):
        col = mix(top, bottom, y / (h - 1))
        for x in range(w):
            c.blend(x, y, col, 1.0)
    return c

# ---------------------------------------------------------------- end of camera tile block
# ---- event dialog of the IoT-platform cameras --------------------------------
def arrow_icon(up):
    s = 20
    c = Canvas(s, s)
    grey = rgb("#7F7F7F")
    y0, y1 = (s * 0.62, s * 0.38) if up else (s * 0.38, s * 0.62)
    c.line(s * 0.25, y0, s * 0.5, y1, 2.0, grey)
    c.line(s * 0.5, y1, s * 0.75, y0, 2.0, grey)
    return c


@picture("btns/icon_down.png")
def icon_down():
    return arrow_icon(False)


@picture("btns/icon_up.png")
def icon_up():
    return arrow_icon(True)


@picture("btns/activity_alarm_common_no_bg.png")
def no_record_bg():
    s = 60
    c = Canvas(s, s)
    c.circle(30, 30, 28, rgb("#F2F2F2"))
    c.rect(17, 20, 43, 42, rgb("#C8C8C8"), radius=4)
    c.rect(20, 23, 40, 39, rgb("#F2F2F2"), radius=2)
    c.line(24, 29, 36, 29, 2, rgb("#C8C8C8"))
    c.line(24, 34, 32, 34, 2, rgb("#C8C8C8"))
    return c


@picture("imgs/house_keeping_alarm.png")
def house_keeping_alarm():
    c = Canvas(128, 72, rgb("#E6E6E6"))
    grey = rgb("#A0A0A0")
    c.rect(44, 22, 84, 50, grey, radius=4)
    c.circle(64, 36, 9, rgb("#E6E6E6"))
    c.circle(64, 36, 5, grey)
    c.rect(56, 18, 72, 24, grey, radius=2)
    return c


HK_LOOKS = [(rgb("#E6E6E6"), None), (WHITE, rgb("#FFFFFF", 0.18)), (ACCENT, rgb("#FFFFFF", 0.25))]


def hk_play(c, s, fg):
    c.shape(lambda x, y: x >= s * 0.36 and abs(y - s / 2) <= (s * 0.68 - x) * 0.62, fg)


def hk_pause(c, s, fg):
    c.rect(s * 0.34, s * 0.3, s * 0.44, s * 0.7, fg, radius=1)
    c.rect(s * 0.56, s * 0.3, s * 0.66, s * 0.7, fg, radius=1)


def hk_speaker(c, s, fg):
    c.rect(s * 0.22, s * 0.4, s * 0.34, s * 0.6, fg)
    c.shape(lambda x, y: s * 0.32 <= x <= s * 0.5 and abs(y - s / 2) <= s * 0.1 + (x - s * 0.32) * 0.9, fg)


def hk_sound(c, s, fg):
    hk_speaker(c, s, fg)
    c.ring(s * 0.5, s * 0.5, s * 0.14, s * 0.045, fg, start=45, span=90)
    c.ring(s * 0.5, s * 0.5, s * 0.24, s * 0.045, fg, start=45, span=90)


def hk_mute(c, s, fg):
    hk_speaker(c, s, fg)
    c.line(s * 0.6, s * 0.4, s * 0.78, s * 0.6, s * 0.05, fg)
    c.line(s * 0.6, s * 0.6, s * 0.78, s * 0.4, s * 0.05, fg)


def hk_corners(c, s, fg, inward):
    w, a, b, k = s * 0.05, s * 0.28, s * 0.72, s * 0.14
    for cx, cy, dx, dy in ((a, a, 1, 1), (b, a, -1, 1), (a, b, 1, -1), (b, b, -1, -1)):
        if inward:
            cx, cy = cx + dx * k, cy + dy * k
            dx, dy = -dx, -dy
        c.line(cx, cy, cx + dx * k, cy, w, fg)
        c.line(cx, cy, cx, cy + dy * k, w, fg)


def hk_download(c, s, fg):
    w = s * 0.07
    c.line(s * 0.5, s * 0.22, s * 0.5, s * 0.6, w, fg)
    c.line(s * 0.34, s * 0.46, s * 0.5, s * 0.62, w, fg)
    c.line(s * 0.66, s * 0.46, s * 0.5, s * 0.62, w, fg)
    c.line(s * 0.26, s * 0.76, s * 0.74, s * 0.76, w, fg)


for _name, _fn, _size in (("hk_play", hk_play, 40), ("hk_pause", hk_pause, 40), ("hk_sound", hk_sound, 40),
                          ("hk_mute", hk_mute, 40), ("hk_download", hk_download, 30),
                          ("hk_full_screen", lambda c, s, fg: hk_corners(c, s, fg, False), 40),
                          ("hk_normal_screen", lambda c, s, fg: hk_corners(c, s, fg, True), 40)):
    picture("btns/%s.png" % _name)(lambda fn=_fn, size=_size: strip(size, fn, HK_LOOKS))



# ---------------------------------------------------------------- larger variants and the rest of the set
# Pictures that nothing shows yet but that belong to the user interface's set:
# "_2x" variants drawn at twice the size, and a few state pictures, dots,
# tool-tip backgrounds, logos and the screenshot button's pictures.

def at_scale(fn, k):
    """fn's picture drawn k times larger: every shape at k times its
    coordinates (for pictures drawn only with shapes and pastes)."""
    base = Canvas

    class Scaled(base):
        def __init__(self, w, h, bg=(0, 0, 0, 0)):
            base.__init__(self, int(round(w * k)), int(round(h * k)), bg)

        def shape(self, inside, color, box=None):
            box = tuple(v * k for v in box) if box else None
            base.shape(self, lambda x, y: inside(x / k, y / k), color, box)

        def paste(self, other, ox, oy):
            base.paste(self, other, int(round(ox * k)), int(round(oy * k)))

    def draw():
        globals()["Canvas"] = Scaled
        try:
            return fn()
        finally:
            globals()["Canvas"] = base
    return draw


def registered(path):
    return next(fn for p, fn in PICTURES if p == path)


for _name in ("min", "max", "restore", "close", "tile_stop", "tile_sound", "tile_mute", "tile_screenshot",
              "tile_record_on", "tile_record_off", "tile_full_screen", "tile_normal_screen", "tile_play",
              "tile_house_keeping", "hk_play", "hk_pause", "hk_sound", "hk_mute"):
    picture("btns/%s_2x.png" % _name)(at_scale(registered("btns/%s.png" % _name), 2))

for _name in ("about_logo", "close", "dk_kit_item_checked", "dk_kit_item_normal", "dot_white",
              "house_keeping_alarm", "login", "no_dev", "pincode_bg", "qivora", "qivora_gray", "qivora_login_title",
              "qivora_logo", "tile_state_fail", "tile_state_sleep", "tooltip_bg", "triangle", "zoom_in", "zoom_out"):
    picture("imgs/%s_2x.png" % _name)(at_scale(registered("imgs/%s.png" % _name), 2))


def dot(color, size=6):
    c = Canvas(size, size)
    c.circle(size / 2, size / 2, size / 2 - 0.4, color)
    return c


for _name, _color in (("dot_green", "#00BC9C"), ("dot_red", "#E74D4D"), ("dot_grey", "#9A9A9A"),
                      ("dot_blue", "#205BA9"), ("dot_orange", "#FF4E00"),
                      ("dot_yellow", "#F5C400")):
    picture("imgs/%s.png" % _name)(lambda color=_color: dot(rgb(color)))


def state_picture(draw):
    c = Canvas(40, 40)
    draw(c)
    return c


@picture("imgs/tile_state_offline.png")
def tile_state_offline():
    grey = rgb("#9A9A9A")

    def draw(c):
        for r in (6, 12, 18):
            c.ring(20, 30, r, 2.6, grey, start=-45, span=90)
        c.circle(20, 30, 2.4, grey)
        c.line(8, 8, 32, 32, 2.6, rgb("#E74D4D"))
    return state_picture(draw)


@picture("imgs/tile_state_unsupported.png")
def tile_state_unsupported():
    grey = rgb("#9A9A9A")

    def draw(c):
        c.ring(20, 20, 16, 3, grey)
        c.line(9, 31, 31, 9, 3, grey)
    return state_picture(draw)


@picture("imgs/tile_state_locked.png")
def tile_state_locked():
    grey = rgb("#9A9A9A")

    def draw(c):
        c.ring(20, 16, 7, 3, grey, start=-90, span=180)
        c.line(13, 16, 13, 20, 3, grey)
        c.line(27, 16, 27, 20, 3, grey)
        c.rect(9, 20, 31, 34, grey, radius=3)
        c.circle(20, 26, 2.2, rgb("#FFFFFF"))
    return state_picture(draw)


@picture("imgs/tile_state_unattended.png")
def tile_state_unattended():
    grey = rgb("#9A9A9A")

    def draw(c):
        c.ring(20, 20, 15, 3, grey)
        c.line(20, 20, 20, 10, 3, grey)
        c.line(20, 20, 27, 24, 3, grey)
    return state_picture(draw)


@picture("imgs/tile_state_error.png")
def tile_state_error():
    orange = rgb("#FF4E00")

    def draw(c):
        tri(c, ((20, 5), (36, 34), (4, 34)), orange)
        c.line(20, 14, 20, 25, 3, WHITE)
        c.circle(20, 30, 1.8, WHITE)
    return state_picture(draw)


@picture("imgs/tile_state_awake.png")
def tile_state_awake():
    grey = rgb("#9A9A9A")

    def draw(c):
        c.circle(20, 20, 7, grey)
        for i in range(8):
            a = math.radians(i * 45)
            c.line(20 + 11 * math.sin(a), 20 - 11 * math.cos(a), 20 + 16 * math.sin(a), 20 - 16 * math.cos(a), 2.6, grey)
    return state_picture(draw)


def tooltip_bg(pointer):
    """A dark rounded box with a pointer on the given side (up, left or right)."""
    w, h, p = 200, 60, 8
    c = Canvas(w, h)
    dark = rgb("#323232", 0.92)
    x0, y0, x1, y1 = (0, p, w, h) if pointer == "up" else ((p, 0, w, h) if pointer == "left" else (0, 0, w - p, h))
    c.rect(x0 + 0.5, y0 + 0.5, x1 - 0.5, y1 - 0.5, dark, radius=6)
    if pointer == "up":
        tri(c, ((w / 2 - p, p + 0.5), (w / 2, 0), (w / 2 + p, p + 0.5)), dark)
    elif pointer == "left":
        tri(c, ((p + 0.5, h / 2 - p), (0, h / 2), (p + 0.5, h / 2 + p)), dark)
    else:
        tri(c, ((w - p - 0.5, h / 2 - p), (w, h / 2), (w - p - 0.5, h / 2 + p)), dark)
    return c


for _side in ("up", "left", "right"):
    picture("imgs/tooltip_bg_%s.png" % _side)(lambda side=_side: tooltip_bg(side))


@picture("imgs/triangle_up.png")
def img_triangle_up():
    c = Canvas(16, 8)
    grey = (68 / 255.0, 68 / 255.0, 68 / 255.0, 1.0)
    c.shape(lambda x, y: y <= 8 * (1 - abs(x - 8) / 8.0), grey)
    return c


@picture("imgs/qivora_splash.png")
def img_qivora_splash():
    """The splash screen's picture: the mark on the window's dark grey."""
    c = Canvas(400, 240, rgb("#323232"))
    c.paste(logo(120), 140, 60)
    return c


def screenshot_button(fg, plate):
    s = 32
    c = Canvas(s, s)
    if plate:
        c.rect(0.5, 0.5, s - 0.5, s - 0.5, plate, radius=s * 0.2)
    tile_icon_camera(c, s, fg)
    return c


@picture("icons/QIVORACamera.icns")
def icon_macos():
    """The application icon for macOS: the product mark."""
    return [logo(128), logo(256)]


# The screenshot button's normal, pressed and focused pictures.
for _suffix, (_fg, _plate) in (("n", (rgb("#E6E6E6"), None)), ("p", (ACCENT, rgb("#FFFFFF", 0.12))),
                               ("f", (WHITE, rgb("#FFFFFF", 0.18)))):
    picture("imgs/VADIdoeraWidget/screenshot_%s.png" % _suffix)(
        lambda fg=_fg, plate=_plate: screenshot_button(fg, plate))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    for path, fn in PICTURES:
        result = fn()
        target = os.path.join(out, path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if path.endswith(".gif"):
            frames, delay = result
            write_gif(target, frames, delay)
        elif path.endswith(".icns"):
            write_icns(target, result)
        else:
            write_png(target, result)
        print(path)


if __name__ == "__main__":
    main()
