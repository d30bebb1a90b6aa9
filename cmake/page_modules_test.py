#!/usr/bin/env python3
"""The page check finds what it is for: a page global, an import or a script element that leaves
the page's folder or names no file of it, a package where the folder bundles nothing, a page's
file in the service's folder, a message name written out in a page or a *_wire.h; and it passes
the names other programs hand over, imports of the folder's own files, bundled packages, a chunk
type of the browser's, names that are no message names, a wire header's member names and support
channel words that are, and the names module itself."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tree_check  # noqa: E402

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "page_modules.py")
WEB = "main/assets/pages/web/"
NAMES = {WEB + "wire_names.js": ("// The names.\nexport const FileOffer = 'file-offer';\nexport const Hello = 'hello';\n"
                                 "export const Size = 'size';\n")}


def tree(**pages):
    """The names module, a module of the pages to import and the given files."""
    return {**NAMES, WEB + "link.js": "export const open = () => {};\n", **{k.replace("__", "/"): v for k, v in pages.items()}}


def main():
    web = "main__assets__pages__web__"
    cases = [
        (tree(**{web + "desk.js": "window.PylonarDesk = { Desk };\n"}), 1, "desk.js:1: window.PylonarDesk"),
        (tree(**{web + "app.js": "const d = new self.PylonarDesk.Desk();\n"}), 1, "app.js:1: window.PylonarDesk"),
        # A name handed over only where it is handed over.
        (tree(**{web + "app.js": "const tables = self.PylonarTextTables;\n"}), 1, "app.js:1: window.PylonarTextTables"),
        (tree(**{web + "join.js": "import { FriendVoice } from '../voice/friend_voice.js';\n"}), 1,
         "join.js:1: '../voice/friend_voice.js' is no file"),
        (tree(**{web + "app.js": "const c = import('./friend_invite.js');\n"}), 1, "app.js:1: './friend_invite.js' is no file"),
        (tree(**{web + "app.js": "import { open } from './sub/link.js';\n"}), 1, "app.js:1: './sub/link.js' is no file"),
        (tree(**{web + "app.js": "}\n} from '/link.js';\n"}), 1, "app.js:2: '/link.js' is no file"),
        (tree(**{web + "terminal.js": "import { Terminal } from '@xterm/xterm';\n"}), 1, "terminal.js:1: '@xterm/xterm': a package"),
        (tree(**{web + "join.html": '<script type="module" src="../voice/friend_voice.js"></script>\n'}), 1,
         "join.html:1: '../voice/friend_voice.js' is no file"),
        (tree(**{web + "app.html": '<script src="app.js" defer></script>\n'}), 1, "app.html:1: './app.js' is no file"),
        (tree(**{"cloud_service__page__app.js": "export {};\n"}), 1, "cloud_service/page/app.js:1: a page's file in the service's folder"),
        (tree(**{web + "desk.js": "this.send({ type: 'file-offer', id });\n"}), 1, "desk.js:1: 'file-offer' is the message name Wire.FileOffer"),
        (tree(**{web + "join.js": "if (m.type === \"hello\") start();\n"}), 1, "join.js:1: 'hello' is the message name Wire.Hello"),
        (tree(**{web + "desk.js": "switch (m.type) { case 'hello': break; }\n"}), 1, "desk.js:1: 'hello' is the message name"),
        (tree(**{"main__webremote__extras_wire.h": 'static constexpr const char* FileOfferKind = "file-offer";\n'}), 1,
         'extras_wire.h:1: "file-offer" is the message name WireNames::FileOffer'),
        # A member's name and the support channel's words pass only as such: the near misses of each.
        *[(tree(**{"main__webremote__video__desk_wire.h": f'static constexpr const char* {constant} = "size";\n'}), 1,
           'desk_wire.h:1: "size" is the message name WireNames::Size')
          for constant in ("SizeKind", "SizeKeys", "ViewHelperSize", "HelpSize")],
        (tree(**{"main__webremote__extras_wire.h": 'static constexpr const char *NameKey = "name", *OfferText = "file-offer";\n'}), 1,
         'extras_wire.h:1: "file-offer" is the message name'),
        # The near misses of each.
        (tree(**{
            web + "texts.js": "const tables = self.PylonarTextTables || {};\n",
            "main__editor__page__editor_page.js": "// the commands of `window.PylonarEditor`\nwindow.PylonarEditor = guarded;\n",
            web + "app.js": ("import { open } from './link.js';\nimport * as Wire from './wire_names.js';\n"
                             "import { Terminal } from './xterm.js';\nconst n = window.pylonarDesk;\n"
                             "// window.PylonarDesk was the old way; type: 'hello'\n"),
            web + "desk.js": ("this.send({ type: Wire.FileOffer, id });\nnew EncodedAudioChunk({ type: WholeChunk });\n"
                              "pc.setRemoteDescription({ type: 'answer', sdp });\nif (m.type === 'file-offered') x();\n"
                              "const word = 'hello';\n"),
            "main__assets__pages__terminal__build.mjs": "import { build } from 'esbuild';\nimport { join } from 'node:path';\n",
            "main__assets__pages__terminal__term_page.js": "import { Terminal } from '@xterm/xterm';\n",
            "main__assets__pages__terminal__term.html": '<script src="term.js"></script>\n',
            web + "join.html": '<script type="module" src="link.js"></script>\n',
            "main__assets__pages__terminal__term_page_test.mjs": "import { x } from '../web/link.js';\nwindow.PylonarTest = 1;\n",
            "tests__together__pages__wheel_test.mjs": "const d = { type: 'hello' };\n",
            "main__webremote__extras_wire.h": ('static constexpr const char* FileOfferKind = WireNames::FileOffer;\n'
                                               'static constexpr const char* NameKey = "name";  // not "hello"\n'
                                               'static constexpr const char* Other = "file-offer-x";\n'
                                               'static constexpr const char* SizeKey = "size";\n'),
            "main__webremote__video__desk_wire.h": 'static constexpr const char* HelperViewSize = "size";\n',
            "main__webremote__extras.h": 'const char* kind = "file-offer";\n',
        }), 0, None),
    ]
    return 1 if tree_check.failures(CHECK, cases) else 0


if __name__ == "__main__":
    sys.exit(main())
