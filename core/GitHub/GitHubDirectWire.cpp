/*
 * Reads a URL strictly, declining empty or invalid text instead of returning an unusable URL.
 */
#include "GitHubDirectWire.h"

namespace tarnwhistle::githubwire {

QUrl DirectTraits<QUrl>::read(DirectJsonReader& in)
{
    const QString text = in.string();
    QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid()) {
        DirectJsonReader::decline();
    }
    return url;
}

} // namespace tarnwhistle::githubwire
