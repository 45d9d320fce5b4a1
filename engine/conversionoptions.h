#pragma once

#include <QString>
#include <QtGlobal>

// Snapshot of the option controls that one conversion reads. The GUI thread fills it before it
// starts the conversion worker and keeps the controls that feed it disabled until the end.
struct TConversionOptions {
    QString OutputFolder;
    QString FormatName;
    QString Range;
    QString FirstPage;
    QString LastPage;
    QString Dpi;
    QString JPEGQuality;
    qint32 TiffCompression = 0;
    QString OutputColor;
    QString MultiPage;
    // The convert command's own choices; left as they are, files convert as the window does.
    QString PageList{};  // a page list for the engine instead of the range; empty: none
    qint32 FitWidth = 0; // pixels each page is fitted into (0: unbounded)
    qint32 FitHeight = 0;
    qint32 LongSide = 0;       // pixels of each page's longer side (0: none)
    bool Alpha = false;        // formats with alpha keep transparency instead of a white page
    qint32 OnConflict = 0;     // an existing image: 0 replaced, 1 kept, 2 the new one beside it
    QString NameTemplate{};    // file name of each page's image; empty: the usual names
    bool NextToSource = false; // each PDF's folder beside the PDF, not in OutputFolder
    bool NoSubfolder = false;  // the images straight into the output folder
    bool Lossless = false;     // without loss where the format can (the window's box too)

    bool hasExtras() const {
        return !PageList.isEmpty() || FitWidth > 0 || FitHeight > 0 || LongSide > 0 || Alpha ||
               OnConflict != 0 || !NameTemplate.isEmpty() || Lossless;
    }
};

extern TConversionOptions ConversionOptions;
