#!/usr/bin/python3
"""Workbooks and documents for the office tests, made and read by openpyxl and
python-docx (Debian's), and the checks of what SEALDAY wrote into them.

make DIR                    writes DIR/form.xlsx, DIR/form.docx, DIR/picture.png and DIR/shared.xlsx
                            (written as Excel writes: shared strings, rich text with a reading)
check IN OUT                prints JSON: whether OUT opens, the entries that differ from IN's
                            (content, compression, CRC or compressed bytes), the entries added,
                            and each seal picture: where it is anchored and how large
ink PAGE.png DPI [X0 Y0 X1 Y1]
                            prints JSON: the red ink's and the green fill's boxes in mm
                            (within the rectangle given in mm)
signed IN OUT               copies IN with a digital signature's part added (its content no real one)
"""
import io
import json
import re
import struct
import sys
import zipfile
import xml.etree.ElementTree as ET

GREEN = "FF00FF00"


def picture(path):
    from PIL import Image

    image = Image.new("RGB", (120, 60), (40, 80, 200))
    image.save(path, dpi=(96, 96))


def make_workbook(path, png):
    from openpyxl import Workbook
    from openpyxl.drawing.image import Image
    from openpyxl.styles import PatternFill

    book = Workbook()
    sales = book.active
    sales.title = "売上 表"
    sales["A1"] = "品名"
    sales["B1"] = "金額"
    sales["A2"] = "りんご"
    sales["B2"] = 1200
    sales.column_dimensions["C"].width = 20
    sales.row_dimensions[3].height = 40
    fill = PatternFill("solid", fgColor=GREEN)
    sales["C3"] = "確認"
    sales["C3"].fill = fill
    sales.add_image(Image(png), "E2")
    route = book.create_sheet("承認欄")
    route["A1"] = "担当"
    route["B1"] = "課長"
    route["D1"] = "部長"
    route.merge_cells("B2:C4")
    route["B2"] = "承認"
    for row in range(2, 5):
        for column in "BC":
            route[f"{column}{row}"].fill = fill
    route["D2"] = "印"
    book.save(path)


def make_document(path, png):
    from docx import Document
    from docx.enum.table import WD_ROW_HEIGHT_RULE
    from docx.oxml.ns import qn
    from docx.shared import Mm, Pt
    from docx.oxml import OxmlElement

    doc = Document()
    doc.add_heading("稟議書", level=1)
    doc.add_paragraph("件名: 備品の購入について")
    para = doc.add_paragraph()
    para.add_run("経理部 ")
    para.add_run("確認")
    para.add_run("欄")
    doc.add_picture(png, width=Mm(30))
    table = doc.add_table(rows=2, cols=3)
    table.style = "Table Grid"
    for cell, text in zip(table.rows[0].cells, ["担当", "課長", "部長"]):
        cell.text = text
    row = table.rows[1]
    row.height = Mm(30)
    row.height_rule = WD_ROW_HEIGHT_RULE.EXACTLY
    row.cells[1].text = "承認"
    # The cell to stamp, filled green so that a rendering shows where it is.
    shading = OxmlElement("w:shd")
    shading.set(qn("w:val"), "clear")
    shading.set(qn("w:color"), "auto")
    shading.set(qn("w:fill"), GREEN[2:])
    row.cells[1]._tc.get_or_add_tcPr().append(shading)
    doc.add_paragraph("以上")
    doc.save(path)


SHARED_PARTS = {
    "[Content_Types].xml": """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/><Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/></Types>""",
    "_rels/.rels": """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>""",
    "xl/workbook.xml": """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" mc:Ignorable="x15" xmlns:x15="http://schemas.microsoft.com/office/spreadsheetml/2010/11/main"><sheets><sheet name="決裁" sheetId="1" r:id="rId1"/></sheets></workbook>""",
    "xl/_rels/workbook.xml.rels": """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/></Relationships>""",
    # 承認 in B2 as rich text with its reading (which is not shown), 承認済 in A1.
    "xl/sharedStrings.xml": """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="2" uniqueCount="2"><si><t>承認済</t></si><si><r><t>承</t></r><r><rPr><b/></rPr><t>認</t></r><rPh sb="0" eb="2"><t>ショウニン</t></rPh></si></sst>""",
    "xl/worksheets/sheet1.xml": """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" mc:Ignorable="x14ac" xmlns:x14ac="http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac"><dimension ref="A1:B2"/><sheetFormatPr defaultRowHeight="15" x14ac:dyDescent="0.25"/><sheetData><row r="1"><c r="A1" t="s"><v>0</v></c></row><row r="2"><c r="B2" t="s"><v>1</v></c></row></sheetData><pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/><tableParts count="0"/></worksheet>""",
}


def make_shared(path):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as book:
        for name, text in SHARED_PARTS.items():
            book.writestr(name, text.encode("utf-8"))


def make(folder):
    png = f"{folder}/picture.png"
    picture(png)
    make_workbook(f"{folder}/form.xlsx", png)
    make_document(f"{folder}/form.docx", png)
    make_shared(f"{folder}/shared.xlsx")


def signed(source, target):
    with zipfile.ZipFile(source) as original, zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as copy:
        for info in original.infolist():
            copy.writestr(info, original.read(info.filename))
        copy.writestr("_xmlsignatures/sig1.xml", "<Signature xmlns='http://www.w3.org/2000/09/xmldsig#'/>")


def raw_entry(archive, data, info):
    """The entry's compressed bytes as stored after its local header."""
    offset = info.header_offset
    name_length, extra_length = struct.unpack_from("<HH", data, offset + 26)
    start = offset + 30 + name_length + extra_length
    return data[start : start + info.compress_size]


XDR = "{http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing}"
A = "{http://schemas.openxmlformats.org/drawingml/2006/main}"
WP = "{http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing}"
R = "{http://schemas.openxmlformats.org/officeDocument/2006/relationships}"


def seal_pictures(archive):
    pictures = []
    for name in archive.namelist():
        if re.match(r"xl/drawings/drawing\d+\.xml$", name):
            root = ET.fromstring(archive.read(name))
            for anchor in root:
                pic = anchor.find(f"{XDR}pic")
                if pic is None:
                    continue
                props = pic.find(f"{XDR}nvPicPr/{XDR}cNvPr")
                ext = pic.find(f"{XDR}spPr/{A}xfrm/{A}ext")
                start = anchor.find(f"{XDR}from")
                end = anchor.find(f"{XDR}to")
                entry = {
                    "part": name,
                    "anchor": anchor.tag.replace(XDR, ""),
                    "editAs": anchor.get("editAs", ""),
                    "name": props.get("name", ""),
                    "descr": props.get("descr", ""),
                    "cx": int(ext.get("cx")) if ext is not None else 0,
                    "cy": int(ext.get("cy")) if ext is not None else 0,
                }
                for key, marker in (("from", start), ("to", end)):
                    if marker is not None:
                        entry[key] = [int(marker.find(f"{XDR}{k}").text) for k in ("col", "colOff", "row", "rowOff")]
                pictures.append(entry)
        if name == "word/document.xml":
            root = ET.fromstring(archive.read(name))
            for anchor in root.iter(f"{WP}anchor"):
                props = anchor.find(f"{WP}docPr")
                extent = anchor.find(f"{WP}extent")
                pictures.append(
                    {
                        "part": name,
                        "anchor": "anchor",
                        "behindDoc": anchor.get("behindDoc"),
                        "name": props.get("name", ""),
                        "descr": props.get("descr", ""),
                        "cx": int(extent.get("cx")),
                        "cy": int(extent.get("cy")),
                    }
                )
        if name == "content.xml":
            pictures += open_document_pictures(archive)
    return pictures


DRAW = "{urn:oasis:names:tc:opendocument:xmlns:drawing:1.0}"
TEXT = "{urn:oasis:names:tc:opendocument:xmlns:text:1.0}"
SVG = "{urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0}"
MANIFEST = "{urn:oasis:names:tc:opendocument:xmlns:manifest:1.0}"


def open_document_pictures(archive):
    root = ET.fromstring(archive.read("content.xml"))
    pictures = []
    for frame in root.iter(f"{DRAW}frame"):
        desc = frame.find(f"{SVG}desc")
        pictures.append(
            {
                "part": "content.xml",
                "anchor": frame.get(f"{TEXT}anchor-type", ""),
                "name": frame.get(f"{DRAW}name", ""),
                "descr": desc.text if desc is not None else "",
                "width": frame.get(f"{SVG}width", ""),
            }
        )
    return pictures


def opens_open_document(path):
    archive = zipfile.ZipFile(path)
    first = archive.infolist()[0]
    listed = {e.get(f"{MANIFEST}full-path") for e in ET.fromstring(archive.read("META-INF/manifest.xml"))}
    unlisted = [n for n in archive.namelist() if n.startswith("Pictures/") and n not in listed]
    ET.fromstring(archive.read("content.xml"))
    ok = first.filename == "mimetype" and first.compress_type == zipfile.ZIP_STORED and not unlisted
    return {"ok": ok, "first": first.filename, "unlisted": unlisted}


def opens(path):
    try:
        if path.endswith(".odt"):
            return opens_open_document(path)
        if path.endswith(".xlsx"):
            from openpyxl import load_workbook

            book = load_workbook(path)
            return {"ok": True, "sheets": book.sheetnames, "images": {ws.title: len(ws._images) for ws in book}}
        from docx import Document

        doc = Document(path)
        return {"ok": True, "paragraphs": len(doc.paragraphs), "inline_shapes": len(doc.inline_shapes)}
    except Exception as e:  # what the reader says is the result
        return {"ok": False, "error": repr(e)}


def check(before_path, after_path):
    before_data = open(before_path, "rb").read()
    after_data = open(after_path, "rb").read()
    before = zipfile.ZipFile(io.BytesIO(before_data))
    after = zipfile.ZipFile(io.BytesIO(after_data))
    result = {"opens": opens(after_path), "changed": [], "added": [], "missing": []}
    after_names = after.namelist()
    for info in before.infolist():
        if info.filename not in after_names:
            result["missing"].append(info.filename)
            continue
        new = after.getinfo(info.filename)
        same = (
            before.read(info.filename) == after.read(info.filename)
            and info.compress_type == new.compress_type
            and info.CRC == new.CRC
            and raw_entry(before, before_data, info) == raw_entry(after, after_data, new)
        )
        if not same:
            result["changed"].append(info.filename)
    before_names = set(before.namelist())
    result["added"] = [n for n in after_names if n not in before_names]
    result["order_kept"] = [n for n in after_names if n in before_names] == before.namelist()
    result["pictures"] = seal_pictures(after)
    # The order of each sheet's elements, which Excel holds to.
    result["sheet_children"] = {
        name: [child.tag.split("}")[-1] for child in ET.fromstring(after.read(name))]
        for name in after_names
        if re.match(r"xl/worksheets/sheet\d+\.xml$", name)
    }
    result["test"] = after.testzip()
    return result


def ink(path, dpi, within=None):
    from PIL import Image, ImageChops

    image = Image.open(path).convert("RGB")
    mm = 25.4 / dpi
    left, top = 0, 0
    if within:
        left, top = round(within[0] / mm), round(within[1] / mm)
        image = image.crop((left, top, round(within[2] / mm), round(within[3] / mm)))
    r, g, b = image.split()

    def mask(channel, low, high):
        return channel.point(lambda v: 255 if low <= v <= high else 0)

    red = ImageChops.multiply(mask(r, 151, 255), ImageChops.multiply(mask(g, 0, 109), mask(b, 0, 109)))
    green = ImageChops.multiply(mask(g, 201, 255), ImageChops.multiply(mask(r, 0, 59), mask(b, 0, 59)))
    return {
        kind: None if box is None else [(box[0] + left) * mm, (box[1] + top) * mm, (box[2] + left) * mm, (box[3] + top) * mm]
        for kind, box in (("red", red.getbbox()), ("green", green.getbbox()))
    }


if __name__ == "__main__":
    command = sys.argv[1]
    if command == "make":
        make(sys.argv[2])
    elif command == "check":
        print(json.dumps(check(sys.argv[2], sys.argv[3]), ensure_ascii=False))
    elif command == "ink":
        within = [float(v) for v in sys.argv[4:8]] if len(sys.argv) >= 8 else None
        print(json.dumps(ink(sys.argv[2], int(sys.argv[3]), within)))
    elif command == "signed":
        signed(sys.argv[2], sys.argv[3])
    else:
        sys.exit(f"unknown command {command}")
