"""Makes the Wine prefixes that the end-to-end modules copy, one for each font
set-up, once for the whole run: python3 prefixes.py FOLDER."""
import os
import sys
import threading

from session import WIN_DIR
from winehost import Host
from launcher.wine import FONT_SETUPS


def make(folder, fonts, failed):
    host = Host(os.path.join(folder, fonts), WIN_DIR, fonts)
    try:
        host.make_prefix(fresh=True)
    except Exception as e:  # said below, for each set-up
        failed.append("%s: %s" % (fonts, e))
    finally:
        host.stop()


def main(folder):
    os.environ.pop("TONEBIRD_E2E_PREFIXES", None)  # made here, not copied
    failed = []
    threads = [threading.Thread(target=make, args=(folder, fonts, failed)) for fonts in FONT_SETUPS]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if failed:
        sys.exit("prefixes not made: " + "; ".join(failed))
    print("prefixes made for %s in %s" % (", ".join(FONT_SETUPS), folder))


if __name__ == "__main__":
    main(sys.argv[1])
