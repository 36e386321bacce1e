// Reads PDF files back with poppler's command-line tools, as an independent
// reader of what the report layer printed: words with their boxes
// (pdftotext -bbox), fonts (pdffonts) and images (pdfimages -list), and a
// page rendered to pixels (pdftoppm).
#pragma once

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

struct TPdfWord {
  int Page;  // from 0
  double XMin, YMin, XMax, YMax;  // points from the page's top-left corner
  QString Text;
};

inline QString RunTool(const QString& program, const QStringList& args) {
  QProcess process;
  process.start(program, args);
  if (!process.waitForFinished(60000)) {
    process.kill();
    process.waitForFinished(5000);
    ADD_FAILURE() << program.toStdString() << " did not finish";
    return {};
  }
  EXPECT_EQ(process.exitCode(), 0) << program.toStdString() << ": " << process.readAllStandardError().toStdString();
  return QString::fromUtf8(process.readAllStandardOutput());
}

inline QString XmlUnescape(QString s) {
  s.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", "\"").replace("&apos;", "'").replace("&#39;", "'");
  return s.replace("&amp;", "&");
}

inline std::vector<TPdfWord> PdfWords(const QString& pdf) {
  const QString html = RunTool("pdftotext", {"-bbox", pdf, "-"});
  std::vector<TPdfWord> words;
  int page = -1;
  static const QRegularExpression re(
      R"re(<page |<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">(.*?)</word>)re");
  for (auto it = re.globalMatch(html); it.hasNext();) {
    auto m = it.next();
    if (m.captured(0) == "<page ") {
      ++page;
      continue;
    }
    words.push_back({page, m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3).toDouble(),
                     m.captured(4).toDouble(), XmlUnescape(m.captured(5))});
  }
  return words;
}

inline int PdfPageCount(const QString& pdf) {
  const QString info = RunTool("pdfinfo", {pdf});
  static const QRegularExpression re(R"(Pages:\s+(\d+))");
  auto m = re.match(info);
  return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// Font names of pdffonts (subset prefix "ABCDEF+" removed).
inline QStringList PdfFonts(const QString& pdf) {
  const QStringList lines = RunTool("pdffonts", {pdf}).split('\n', Qt::SkipEmptyParts);
  QStringList names;
  for (int i = 2; i < lines.size(); ++i) {
    QString name = lines[i].section(' ', 0, 0);
    if (name.size() > 7 && name[6] == '+') name = name.mid(7);
    names << name;
  }
  return names;
}

struct TPdfImage {
  int Page;  // from 0
  int Width, Height;
  QString Color;
  double XPpi, YPpi;
};

inline std::vector<TPdfImage> PdfImages(const QString& pdf) {
  const QStringList lines = RunTool("pdfimages", {"-list", pdf}).split('\n', Qt::SkipEmptyParts);
  std::vector<TPdfImage> images;
  for (int i = 2; i < lines.size(); ++i) {
    const QStringList f = lines[i].simplified().split(' ');
    if (f.size() < 14 || f[2] != "image") continue;
    images.push_back({f[0].toInt() - 1, f[3].toInt(), f[4].toInt(), f[5], f[12].toDouble(), f[13].toDouble()});
  }
  return images;
}

// Page `page` (from 0) rendered at `dpi`.
inline QImage PdfPageImage(const QString& pdf, int page, int dpi) {
  QTemporaryDir dir;
  const QString base = dir.filePath("page");
  RunTool("pdftoppm", {"-r", QString::number(dpi), "-f", QString::number(page + 1), "-l", QString::number(page + 1),
                       "-png", "-singlefile", pdf, base});
  return QImage(base + ".png");
}

// Finds `value` printed at a label: on page `page`, in a word (or run of
// words on one line) whose text holds it, with the value's own top at `top`
// and its left, centre or right (by `alignment` 'L', 'C', 'R') at `anchor`,
// all within `tolerance` points. The value's own left inside a longer word
// is measured with `font` (words may merge when labels touch); a value that
// is a word of its own is measured as the reader gives it.
struct TPdfHit {
  bool Found = false;
  double Left = 0, Right = 0, Top = 0;
  QString Nearest;  // what stood nearest, for the failure message
};

inline TPdfHit FindPrinted(const std::vector<TPdfWord>& words, int page, const QString& value, char alignment,
                           double anchor, double top, const QFont& font, double tolerance = 1.0) {
  TPdfHit hit;
  // Advances in points: the font measured on a 72-dpi device, unhinted.
  QImage device(1, 1, QImage::Format_RGB32);
  device.setDotsPerMeterX(qRound(72 / 0.0254));
  device.setDotsPerMeterY(qRound(72 / 0.0254));
  QFont unhinted = font;
  unhinted.setHintingPreference(QFont::PreferNoHinting);
  QFontMetricsF metrics(unhinted, &device);
  const double k = 1.0;
  double nearest = 1e9;
  // Lines: runs of words on the same top, in order of x.
  std::vector<const TPdfWord*> onPage;
  for (const auto& w : words) {
    if (w.Page == page && std::fabs(w.YMin - top) < 4) onPage.push_back(&w);
  }
  std::sort(onPage.begin(), onPage.end(), [](auto a, auto b) { return a->XMin < b->XMin; });
  for (size_t i = 0; i < onPage.size(); ++i) {
    // a run starting at word i, joined with blanks
    QString text;
    for (size_t j = i; j < onPage.size(); ++j) {
      if (j > i) {
        if (std::fabs(onPage[j]->YMin - onPage[i]->YMin) > 0.5) break;
        text += ' ';
      }
      text += onPage[j]->Text;
      for (qsizetype at = text.indexOf(value); at >= 0 && at < onPage[i]->Text.size(); at = text.indexOf(value, at + 1)) {
        double left = onPage[i]->XMin + metrics.horizontalAdvance(text.left(at)) * k;
        double right = left + metrics.horizontalAdvance(value) * k;
        if (j == i && at == 0 && value == text) right = onPage[i]->XMax;  // a word of its own, as drawn (narrower or not)
        const double x = alignment == 'L' ? left : alignment == 'R' ? right : (left + right) / 2;
        const double d = std::max(std::fabs(x - anchor), std::fabs(onPage[i]->YMin - top));
        if (d < nearest) {
          nearest = d;
          hit.Left = left;
          hit.Right = right;
          hit.Top = onPage[i]->YMin;
          hit.Nearest = text;
        }
      }
      if (text.size() > value.size() + onPage[i]->Text.size() + 1) break;
    }
  }
  hit.Found = nearest <= tolerance;
  return hit;
}
