// The English for the updater's reasons.
#include "tools/updater_reasons.h"

#include <string>

#include "tools/pack_warnings.h"

namespace {

// What the updater's words mean, by the first phrase of the reason found in
// it: longer phrases come before the shorter ones they hold.
struct Meaning {
  // Matched byte for byte, with case and accents, so it has to be spelled exactly as the updater
  // writes it.
  const char* phrase;
  const char* english;
};
// The first match wins, so order matters. "archivio non leggibile" holds "non leggibile": were the
// short phrase first, the explanation would say only "cannot be read" and lose the archive.
// "password errata o archivio danneggiato" leads because it holds two other phrases. Put a new
// phrase above any entry whose phrase it contains.
constexpr Meaning kMeanings[] = {
    {"password errata o archivio danneggiato", "wrong password, or a damaged archive"},
    {"password errata",
     "wrong password: the package's name gives another password than the one it was built with; "
     "build it again under this name"},
    {"password mancante", "no password"},
    {"archivio danneggiato o costruito ad arte", "the archive is damaged or was crafted"},
    {"archivio danneggiato", "the archive is damaged; build it again"},
    {"archivio non leggibile", "the archive cannot be read"},
    {"nome di voce non sicuro",
     "an entry's name would write outside the destination folder, or Windows cannot hold it"},
    {"voce non elencata nella firma",
     "a file the signature does not list: it was added after signing; sign it again"},
    {"voce mancante", "a file the signature lists is missing"},
    {"contenuto diverso da quello firmato",
     "the content differs from what was signed: it changed after signing; sign it again"},
    {"firma non valida",
     "the signature does not verify with this public key, or the files changed after signing"},
    {"pacchetto senza firma",
     "the package is not signed, and a machine with a public key set refuses it; build it with "
     "--sign"},
    {"cartella senza firma",
     "the folder is not signed, and a machine with a public key set copies none of its files; "
     "sign it with nuvra_pack sign"},
    {"pacchetto firmato con un altro nome",
     "it was signed under another name; build it again under this name"},
    {"pacchetto firmato nel formato 1",
     "signed in the old manifest format, which binds it to no name; build it again with --sign"},
    {"manifesto della firma senza firma", "the signed manifest has no signature"},
    {"manifesto della firma non leggibile", "the signed manifest cannot be read"},
    {"non elencato in",
     "the folder's signed manifest does not list it: it was added after signing; sign the "
     "folder again"},
    {"non è un file regolare", "not a regular file"},
    {"non leggibile", "cannot be read"},
    {"descrittore dei dati", "an entry's data descriptor disagrees with the archive's directory"},
    {"intestazione locale", "an entry's local header is missing or disagrees with the directory"},
    {"troppo in profondita", "folders nested too deep"},
    {"nome vuoto", "an empty name"},
    {"carattere di controllo", "a control character in the name; rename the file"},
    {"barra rovesciata", "a backslash in the name; rename the file"},
    {"percorso assoluto", "an absolute path"},
    {"componente vuota", "an empty component in the name"},
    {"componente \"", "a \".\" or \"..\" component in the name"},
    {"il nome del manifesto stesso", "the signed manifest's own name; rename the file"},
    {"voce in una sottocartella", "a file in a subfolder, which a folder's manifest cannot list"},
    {"troppo grande", "too large"},
    {"troppo lungo", "too long"},
};

}  // namespace

// Quotes the reason first and adds the explanation of the first phrase found. "voce mancante:
// a.txt" becomes: the updater logs "voce mancante: a.txt" (a file the signature lists is missing).
std::string UpdaterSays(const std::string& reason) {
  // Only the quoted copy goes through Shown; the search below uses the reason as it came, so
  // escaping cannot break up a phrase.
  std::string says = "the updater logs \"" + Shown(reason) + "\"";
  for (const Meaning& meaning : kMeanings) {
    // The phrase may stand anywhere in the reason, so details before or after it, such as a file
    // name, do not prevent a match.
    if (reason.find(meaning.phrase) != std::string::npos) {
      return says + " (" + meaning.english + ")";
    }
  }
  // A reason with no known phrase is still reported in the updater's own words, just without an
  // explanation in parentheses.
  return says;
}
