#!/usr/bin/env python3
"""Writes the demo phone's built-in data next to this script.

device.json, icon_state.plist, metrics.plist and installed_apps.json are
committed; run this again after changing the tables below. Dates and
identifiers come from a fixed seed so the output never changes by itself.
"""

import json
import random
from datetime import datetime, timedelta, timezone
from pathlib import Path
from xml.sax.saxutils import escape

HERE = Path(__file__).resolve().parent

# Every app the demo phone lists as visible, in the order of the icon table.
SYSTEM_APPS = [
    ("com.apple.mobilephone", "Phone"),
    ("com.apple.mobilesafari", "Safari"),
    ("com.apple.MobileSMS", "Messages"),
    ("com.apple.Music", "Music"),
    ("com.apple.mobilemail", "Mail"),
    ("com.apple.mobilecal", "Calendar"),
    ("com.apple.mobileslideshow", "Photos"),
    ("com.apple.camera", "Camera"),
    ("com.apple.Maps", "Maps"),
    ("com.apple.weather", "Weather"),
    ("com.apple.mobiletimer", "Clock"),
    ("com.apple.mobilenotes", "Notes"),
    ("com.apple.reminders", "Reminders"),
    ("com.apple.AppStore", "App Store"),
    ("com.apple.Preferences", "Settings"),
    ("com.apple.Health", "Health"),
    ("com.apple.Passbook", "Wallet"),
    ("com.apple.podcasts", "Podcasts"),
    ("com.apple.tv", "TV"),
    ("com.apple.news", "News"),
    ("com.apple.stocks", "Stocks"),
    ("com.apple.Home", "Home"),
    ("com.apple.findmy", "Find My"),
    ("com.apple.shortcuts", "Shortcuts"),
    ("com.apple.calculator", "Calculator"),
    ("com.apple.VoiceMemos", "Voice Memos"),
    ("com.apple.MobileAddressBook", "Contacts"),
    ("com.apple.measure", "Measure"),
    ("com.apple.Magnifier", "Magnifier"),
    ("com.apple.DocumentsApp", "Files"),
    ("com.apple.Translate", "Translate"),
    ("com.apple.tips", "Tips"),
    ("com.apple.compass", "Compass"),
    ("com.apple.freeform", "Freeform"),
    ("com.apple.journal", "Journal"),
    ("com.apple.iBooks", "Books"),
    ("com.apple.Fitness", "Fitness"),
    ("com.apple.facetime", "FaceTime"),
    ("com.apple.Bridge", "Watch"),
    ("com.apple.Passwords", "Passwords"),
]
APPLE_USER_APPS = [
    ("com.apple.mobilegarageband", "GarageBand"),
    ("com.apple.iMovie", "iMovie"),
    ("com.apple.Keynote", "Keynote"),
    ("com.apple.Pages", "Pages"),
    ("com.apple.Numbers", "Numbers"),
]
LATE_SYSTEM_APPS = [("com.apple.ImagePlayground", "Image Playground")]
EXAMPLE_APPS = [
    ("trailhead", "Trailhead"), ("pocketledger", "Pocket Ledger"), ("brightsidenews", "Brightside"),
    ("fernwaymaps", "Fernway"), ("kettlerecipes", "Kettle"), ("loopfitness", "Loop Fitness"),
    ("northstarbank", "Northstar"), ("parceltrack", "Parcel"), ("quillnotes", "Quill"),
    ("ripplechat", "Ripple"), ("sundialplanner", "Sundial"), ("tandemrides", "Tandem"),
    ("umbraweather", "Umbra"), ("velvetmusic", "Velvet"), ("wanderhotels", "Wander"),
    ("yonderflights", "Yonder"), ("zestgrocery", "Zest"), ("atlasdocs", "Atlas Docs"),
    ("beaconmail", "Beacon Mail"), ("cobaltsheets", "Cobalt Sheets"), ("dovetailtasks", "Dovetail"),
    ("emberslides", "Ember Slides"), ("flintscanner", "Flint Scan"), ("gathercalendar", "Gather"),
    ("harbordrive", "Harbor Drive"), ("inkwellsign", "Inkwell"), ("juniperforms", "Juniper Forms"),
    ("keystonevpn", "Keystone VPN"), ("lumenreader", "Lumen"), ("mosaicphotos", "Mosaic"),
    ("nimbuscloud", "Nimbus"), ("orbitsocial", "Orbit"), ("pebblepals", "Pebble Pals"),
    ("quokkastories", "Quokka"), ("relaymessenger", "Relay"), ("sparrowforum", "Sparrow"),
    ("tidalvideo", "Tidal Video"), ("unisoncalls", "Unison"), ("vistacamera", "Vista"),
    ("willowgarden", "Willow"), ("xylolearn", "Xylo"), ("parkingpal", "Parking Pal"),
    ("yarnknit", "Yarn & Knit"), ("zephyrsleep", "Zephyr"), ("acornkids", "Acorn Kids"),
    ("bramblepuzzles", "Bramble"), ("cinderchess", "Cinder Chess"), ("driftwoodradio", "Driftwood"),
    ("echopodcasts", "Echo"), ("foxglovehealth", "Foxglove"), ("galloprun", "Gallop"),
    ("hearthhome", "Hearth"), ("irismeditate", "Iris"), ("jasperbudget", "Jasper"),
    ("kilnpottery", "Kiln"), ("larklanguage", "Lark"), ("mapletax", "Maple Tax"),
    ("nectarrecipes", "Nectar"), ("opaljewel", "Opal"), ("prismpaint", "Prism"),
    ("quarryclimb", "Quarry"), ("rookstrategy", "Rook"), ("saffroneats", "Saffron"),
    ("thistleshop", "Thistle"), ("uplandski", "Upland"), ("verdantplants", "Verdant"),
    ("wrenbirding", "Wren"), ("yewlibrary", "Yew Library"), ("zinniaflorist", "Zinnia"),
    ("alderparking", "Alder Parking"), ("birchtransit", "Birch Transit"), ("downloading", "Downloading App"),
]
EXAMPLE_APPS = [("com.example." + key, name) for key, name in EXAMPLE_APPS]

HIDDEN_SYSTEM = [
    "com.apple.webapp", "com.apple.sidecar", "com.apple.PreviewShell", "com.apple.TVRemoteApp",
    "com.apple.FTMInternal", "com.apple.Posters.ImagePlaygroundPosterApp",
    "com.apple.AccountAuthenticationDialog", "com.apple.CTCarrierSpaceAuth",
    "com.apple.datadetectors.DDActionsService", "com.apple.family", "com.apple.PassbookUIService",
    "com.apple.SafariViewService", "com.apple.ScreenTimeUnlock", "com.apple.WebSheet",
    "com.apple.iad.iAdOptOut", "com.apple.mobilesms.compose", "com.apple.SharingViewService",
    "com.apple.PrintKit.Print-Center", "com.apple.CompassCalibrationViewService", "com.apple.CoreAuthUI",
    "com.apple.InCallService", "com.apple.MailCompositionService",
]
PLACEHOLDERS = {"com.example.parkingpal", "com.example.downloading"}

WEB_CLIP_ID = "5C1F7A2E9B4D4E8F8A3B6C0D2E4F6A81"
WEB_APP_ID = "9E3B1D7C5A2F4B6E8D0C1A3F5E7B9D24"

VISIBLE = SYSTEM_APPS + APPLE_USER_APPS + LATE_SYSTEM_APPS + EXAMPLE_APPS
NAMES = dict(VISIBLE)
USER = {b for b, _ in APPLE_USER_APPS + EXAMPLE_APPS}


def ex(*keys):
    return ["com.example." + k for k in keys]


def ap(*keys):
    return ["com.apple." + k for k in keys]


DOCK = ap("mobilephone", "mobilesafari", "MobileSMS", "Music")
PAGE0_APPS = ap("mobilemail", "mobilecal", "mobileslideshow", "camera", "Maps", "weather", "mobiletimer",
                "mobilenotes", "reminders", "AppStore", "Preferences", "Health")
PAGE1_APPS = ap("Passbook", "podcasts", "tv", "news", "stocks", "Home", "findmy", "shortcuts")
UTILITIES = [
    ap("calculator", "VoiceMemos", "MobileAddressBook", "measure", "DocumentsApp", "Translate", "tips",
       "Passwords") + ex("flintscanner"),
    ex("keystonevpn", "nimbuscloud", "harbordrive", "inkwellsign"),
]
PRODUCTIVITY = [
    ap("freeform", "journal", "Keynote", "Pages", "Numbers") + ex("atlasdocs", "beaconmail", "cobaltsheets",
                                                                  "dovetailtasks"),
    ex("emberslides", "gathercalendar", "juniperforms", "lumenreader", "quillnotes", "sundialplanner",
       "pocketledger", "jasperbudget", "mapletax"),
    ex("parceltrack", "xylolearn"),
]
SOCIAL = [ex("orbitsocial", "pebblepals", "quokkastories", "relaymessenger", "sparrowforum", "unisoncalls")]
PAGE2_APPS = ap("iBooks", "Fitness", "facetime", "mobilegarageband", "iMovie") + ex(
    "trailhead", "brightsidenews", "fernwaymaps", "kettlerecipes", "loopfitness", "northstarbank", "ripplechat",
    "tandemrides", "umbraweather", "velvetmusic")
PAGE4_APPS = ex("wanderhotels", "yonderflights", "zestgrocery", "mosaicphotos", "vistacamera", "tidalvideo",
                "willowgarden", "zephyrsleep", "foxglovehealth", "irismeditate", "parkingpal")

rng = random.Random(20260104)


def uuid():
    h = "".join(rng.choice("0123456789ABCDEF") for _ in range(32))
    return f"{h[:8]}-{h[8:12]}-{h[12:16]}-{h[16:20]}-{h[20:]}"


# 89 dates in 2026, 60 of them with a fraction of a second.
DATE_COUNT, FRACTIONAL = 89, 60
whole = set(rng.sample(range(DATE_COUNT), DATE_COUNT - FRACTIONAL))
start = datetime(2026, 1, 4, 10, 8, 31, tzinfo=timezone.utc)
DATES = []
moment = start
for i in range(DATE_COUNT):
    moment += timedelta(hours=rng.randint(5, 70), minutes=rng.randint(0, 59), seconds=rng.randint(0, 59))
    text = moment.strftime("%Y-%m-%dT%H:%M:%S")
    if i not in whole:
        text += ".%06d" % rng.randint(1000, 999999)
    DATES.append(text + "Z")
assert DATES[-1].startswith("2026-")
dates = iter(DATES)
versions = iter(range(2000, 3000))


# Property-list values: str, list (array) and ("dict" | "date" | "bool" |
# "real", value) tuples; a dictionary is a list of key-value pairs so that
# key order is kept exactly.
def d(pairs):
    return ("dict", list(pairs))


def app(bundle_id):
    if bundle_id == "com.example.parkingpal":  # still being installed
        return d([("displayIdentifier", bundle_id), ("displayName", NAMES[bundle_id])])
    return d([("bundleIdentifier", bundle_id), ("displayIdentifier", bundle_id), ("displayName", NAMES[bundle_id]),
              ("iconModDate", ("date", next(dates))), ("bundleVersion", str(next(versions)))])


def folder(name, pages):
    return d([("listType", "folder"), ("displayName", name), ("iconLists", [[app(b) for b in p] for p in pages])])


def widget(size, container, extension, kind, element_type="widget", extra=()):
    entry = [("iconType", "custom"), ("elementType", element_type), ("gridSize", size),
             ("containerBundleIdentifier", container), ("bundleIdentifier", extension),
             ("widgetIdentifier", kind), ("displayIdentifier", uuid()), ("iconLists", [])]
    return d(entry + list(extra))


def stack_element(container, extension, kind):
    return d([("bundleIdentifier", extension), ("containerBundleIdentifier", container), ("elementType", "widget"),
              ("uniqueIdentifier", uuid()), ("widgetIdentifier", kind)])


dock = [app(b) for b in DOCK]
page0 = [
    widget("medium", "com.apple.weather", "com.apple.weather.widget", "com.apple.weather.current",
           extra=[("userSelectedElementIdentifier", uuid())]),
    widget("small", "com.apple.mobilecal", "com.apple.mobilecal.CalendarWidgetExtension",
           "com.apple.mobilecal.upnext"),
] + [app(b) for b in PAGE0_APPS]
elements = [
    stack_element("com.apple.mobileslideshow", "com.apple.mobileslideshow.PhotosWidget",
                  "com.apple.mobileslideshow.featured"),
    stack_element("com.apple.reminders", "com.apple.reminders.widget", "com.apple.reminders.list"),
    stack_element("com.apple.news", "com.apple.news.widget", "com.apple.news.today"),
]
stack = d([("iconType", "custom"), ("gridSize", "large"), ("displayIdentifier", uuid()), ("iconLists", []),
           ("userSelectedElementIdentifier", dict(elements[0][1])["uniqueIdentifier"]), ("elements", elements)])
page1 = [stack] + [app(b) for b in PAGE1_APPS]
page2 = [folder("Utilities", UTILITIES), folder("Productivity", PRODUCTIVITY), folder("Social", SOCIAL),
         d([("displayIdentifier", WEB_CLIP_ID), ("webClipURL", "https://trains.example.com/departures"),
            ("displayName", "Train Times")]),
         d([("bundleIdentifier", "com.apple.mobilesafari"), ("displayIdentifier", WEB_APP_ID),
            ("displayName", "Recipes"), ("iconType", "app"), ("iconModDate", ("date", next(dates)))])]
page2 += [app(b) for b in PAGE2_APPS]
page3 = [
    widget("large", "com.apple.mobileslideshow", "com.apple.mobileslideshow.PhotosWidget",
           "com.apple.mobileslideshow.memories"),
    widget("medium", "com.apple.siri", "com.apple.siri.SuggestionsWidget", "com.apple.siri.suggestions",
           element_type="appPredictions",
           extra=[("allowsSuggestions", ("bool", True)), ("allowsExternalSuggestions", ("bool", False))]),
]
page4 = [app(b) for b in PAGE4_APPS]
assert next(dates, None) is None, "every date is used"
ICON_STATE = [dock, page0, page1, page2, page3, page4]


def xml(value, depth):
    pad = "\t" * depth
    if isinstance(value, tuple):
        kind, v = value
        if kind == "date":
            return f"{pad}<date>{v}</date>\n"
        if kind == "bool":
            return f"{pad}<{'true' if v else 'false'}/>\n"
        if kind == "real":
            return f"{pad}<real>{v}</real>\n"
        if kind == "dict":
            out = f"{pad}<dict>\n"
            for key, item in v:
                out += f"{pad}\t<key>{escape(key)}</key>\n" + xml(item, depth + 1)
            return out + f"{pad}</dict>\n"
    if isinstance(value, str):
        return f"{pad}<string>{escape(value)}</string>\n"
    if isinstance(value, list):
        if not value:
            return f"{pad}<array/>\n"
        return f"{pad}<array>\n" + "".join(xml(v, depth + 1) for v in value) + f"{pad}</array>\n"
    raise TypeError(value)



def plist_document(root):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">\n'
            '<plist version="1.0">\n' + xml(root, 0) + '</plist>\n')


def installed_apps():
    apps = []
    for bundle_id, name in VISIBLE:
        apps.append({"bundle_id": bundle_id, "name": name, "kind": "user" if bundle_id in USER else "system",
                     "hidden": False, "placeholder": bundle_id in PLACEHOLDERS})
    for bundle_id in HIDDEN_SYSTEM:
        apps.append({"bundle_id": bundle_id, "name": None, "kind": "system", "hidden": True, "placeholder": False})
    return apps


def main():
    device = {"udid": "00009901-000D3E4F5A6B7C8D9", "transport": "usb", "name": "Demo iPhone",
              "product_type": "iPhone99,1", "product_version": "27.2", "build_version": "25C0000",
              "device_class": "iPhone"}
    (HERE / "device.json").write_text(json.dumps(device, indent=2) + "\n")
    (HERE / "installed_apps.json").write_text(json.dumps(installed_apps(), indent=2) + "\n")
    metrics = d((key, ("real", value)) for key, value in [
        ("homeScreenIconColumns", "4.0"), ("homeScreenIconRows", "6.0"), ("homeScreenIconDockMaxCount", "4.0"),
        ("homeScreenIconFolderColumns", "3.0"), ("homeScreenIconFolderRows", "3.0")])
    (HERE / "metrics.plist").write_text(plist_document(metrics))
    (HERE / "icon_state.plist").write_text(plist_document(ICON_STATE))


if __name__ == "__main__":
    main()
