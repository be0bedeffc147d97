/*
 * Declares the command line to Qt's parser, lets it process the arguments, and returns the paths
 * and the flag together.
 */
#include "window/start_arguments.h"

#include <QCommandLineParser>

namespace window {

StartArguments read_start_arguments(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Converts HEIC/HEIF photos into JPEG files. Folders fill the source folder; photos become "
                       "the list to convert."));
    parser.addHelpOption();
    const QCommandLineOption convert(
        QStringLiteral("convert"),
        QStringLiteral("Start converting at once, beside the photos, at quality 90, deleting nothing."));
    parser.addOption(convert);
    parser.addPositionalArgument(QStringLiteral("paths"), QStringLiteral("Photos and folders of photos."),
                                 QStringLiteral("[PATH...]"));
    // Options must be declared before this call: an undeclared one ends the program here.
    parser.process(arguments);
    // Filled by position, so the order must match the struct's fields.
    return {parser.positionalArguments(), parser.isSet(convert)};
}

}  // namespace window
