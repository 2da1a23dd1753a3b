const char* k = "music.velto.TONARA";
