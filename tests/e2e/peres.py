"""Reads resources and the dialog template out of a Windows executable."""
import struct

RT_ICON, RT_BITMAP, RT_DIALOG, RT_GROUP_ICON = 3, 2, 5, 14
LANG_JAPANESE = 0x0411
CLASS_ORDINALS = {0x80: "Button", 0x81: "Edit", 0x82: "Static", 0x83: "ListBox",
                  0x84: "ScrollBar", 0x85: "ComboBox"}


def resources(path):
    """{(type, name, language): data}; type and name are numbers or strings."""
    with open(path, "rb") as f:
        data = f.read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    sections, opt_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from(
        "<H", data, pe + 20)[0]
    opt = pe + 24
    magic = struct.unpack_from("<H", data, opt)[0]
    dirs = opt + (112 if magic == 0x20B else 96)
    rsrc_rva = struct.unpack_from("<I", data, dirs + 2 * 8)[0]
    table = opt + opt_size
    spans = []
    for i in range(sections):
        _, vsize, vaddr, rawsize, rawptr = struct.unpack_from("<8sIIII", data, table + 40 * i)
        spans.append((vaddr, max(vsize, rawsize), rawptr))

    def offset(rva):
        for vaddr, size, rawptr in spans:
            if vaddr <= rva < vaddr + size:
                return rva - vaddr + rawptr
        raise ValueError("RVA outside every section")

    base = offset(rsrc_rva)

    def name_of(raw):
        if raw & 0x80000000:
            at = base + (raw & 0x7FFFFFFF)
            length = struct.unpack_from("<H", data, at)[0]
            return data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
        return raw

    def entries(at):
        named, ids = struct.unpack_from("<HH", data, base + at + 12)
        for i in range(named + ids):
            raw, target = struct.unpack_from("<II", data, base + at + 16 + 8 * i)
            yield name_of(raw), target

    out = {}
    for rtype, t in entries(0):
        for rname, n in entries(t & 0x7FFFFFFF):
            for lang, leaf in entries(n & 0x7FFFFFFF):
                rva, size = struct.unpack_from("<II", data, base + leaf)
                out[(rtype, rname, lang)] = data[offset(rva):offset(rva) + size]
    return out


def _sz_or_ord(data, at):
    first = struct.unpack_from("<H", data, at)[0]
    if first == 0:
        return None, at + 2
    if first == 0xFFFF:
        return struct.unpack_from("<H", data, at + 2)[0], at + 4
    end = at
    while struct.unpack_from("<H", data, end)[0] != 0:
        end += 2
    return data[at:end].decode("utf-16-le"), end + 2


def dialog_ex(data):
    """An extended dialog template -> (dialog dict, [control dicts])."""
    ver, sig, help_id, exstyle, style, count, x, y, cx, cy = struct.unpack_from(
        "<HHIIIHhhhh", data, 0)
    if (ver, sig) != (1, 0xFFFF):
        raise ValueError("not an extended dialog template")
    at = 26
    menu, at = _sz_or_ord(data, at)
    cls, at = _sz_or_ord(data, at)
    title, at = _sz_or_ord(data, at)
    dialog = {"help": help_id, "exstyle": exstyle, "style": style, "x": x, "y": y, "cx": cx,
              "cy": cy, "menu": menu, "class": cls, "title": title}
    if style & 0x40:  # DS_SETFONT
        dialog["points"], dialog["weight"], dialog["italic"], dialog["charset"] = \
            struct.unpack_from("<HHBB", data, at)
        dialog["font"], at = _sz_or_ord(data, at + 6)
    controls = []
    for _ in range(count):
        at = (at + 3) & ~3
        help_id, exstyle, style, x, y, cx, cy, cid = struct.unpack_from("<IIIhhhhI", data, at)
        cls, at = _sz_or_ord(data, at + 24)
        text, at = _sz_or_ord(data, at)
        extra = struct.unpack_from("<H", data, at)[0]
        at += 2 + extra
        controls.append({"help": help_id, "exstyle": exstyle, "style": style, "x": x, "y": y,
                         "cx": cx, "cy": cy, "id": cid, "class": CLASS_ORDINALS.get(cls, cls),
                         "text": text or "", "extra": extra})
    return dialog, controls
