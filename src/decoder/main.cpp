// heic-to-jpg-decoder: the process in which the program reads and decodes
// photos, apart from the files it writes and deletes (see decoder_process.h).

#include "decoder/decoder_main.h"

int main(int argc, char** argv)
{
    return decoder::decoder_main(argc, argv);
}
