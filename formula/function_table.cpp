// The worksheet function table data and its lookups.
#include "formula/function_table.h"

namespace korvane {
namespace {

// Short names that keep the table rows below readable. A row holds the smallest and largest
// argument count, the name, and the classes of the leading arguments. The three values must differ
// from zero, because ArgumentClass takes a zero class as the end of a row's list.
constexpr uint8_t R = kArgClassRef;
// A row may list fewer classes than the function takes arguments, since the last one listed stands
// for the rest. NPV has {V,R}: its first argument is of the value class and all later ones are of
// the reference class.
constexpr uint8_t V = kArgClassValue;
// A function's id is its row's position in the table and is stored nowhere else; the number behind
// each row is only a comment. Adding or dropping a row in the middle would therefore give every
// later function a different id. Too few rows still compile, because an array fills missing
// elements from empty initialisers, so the row count needs checking by hand after an edit. Rows
// with 255 as both limits keep a place for ids whose calls are not accepted.
constexpr uint8_t A = kArgClassArray;

// Entries 202, 203, 217, 218, 249, 250, 255 and 333 have no function and carry their id as
// name; 255 (add-in and user-defined calls) is the only name beginning with a digit.
constexpr std::array<TExcelFunctions, kExcelFunctionCount> kTable = {{
    {1, 99, u"COUNT", {R}},  // 0
    {2, 3, u"IF", {V,V,V}},  // 1
    {1, 1, u"ISNA", {V}},  // 2
    {1, 1, u"ISERROR", {V}},  // 3
    {1, 99, u"SUM", {R}},  // 4
    {1, 99, u"AVERAGE", {R}},  // 5
    {1, 99, u"MIN", {R}},  // 6
    {1, 99, u"MAX", {R}},  // 7
    {0, 1, u"ROW", {R}},  // 8
    {0, 1, u"COLUMN", {R}},  // 9
    {0, 0, u"NA", {}},  // 10
    {2, 99, u"NPV", {V,R}},  // 11
    {1, 99, u"STDEV", {V}},  // 12
    {1, 2, u"DOLLAR", {V,V}},  // 13
    {1, 3, u"FIXED", {V,V,V}},  // 14
    {1, 1, u"SIN", {V}},  // 15
    {1, 1, u"COS", {V}},  // 16
    {1, 1, u"TAN", {V}},  // 17
    {1, 1, u"ATAN", {V}},  // 18
    {0, 0, u"PI", {}},  // 19
    {1, 1, u"SQRT", {V}},  // 20
    {1, 1, u"EXP", {V}},  // 21
    {1, 1, u"LN", {V}},  // 22
    {1, 1, u"LOG10", {V}},  // 23
    {1, 1, u"ABS", {V}},  // 24
    {1, 1, u"INT", {V}},  // 25
    {1, 1, u"SIGN", {V}},  // 26
    {2, 2, u"ROUND", {V,V}},  // 27
    {2, 3, u"LOOKUP", {V,R,R}},  // 28
    {1, 3, u"INDEX", {R,V,V,V}},  // 29
    {2, 2, u"REPT", {V,V}},  // 30
    {3, 3, u"MID", {V,V,V}},  // 31
    {1, 1, u"LEN", {V}},  // 32
    {1, 1, u"VALUE", {V}},  // 33
    {0, 0, u"TRUE", {}},  // 34
    {0, 0, u"FALSE", {}},  // 35
    {1, 99, u"AND", {V}},  // 36
    {1, 99, u"OR", {V}},  // 37
    {1, 1, u"NOT", {V}},  // 38
    {2, 2, u"MOD", {V,V}},  // 39
    {3, 3, u"DCOUNT", {R,R,R}},  // 40
    {3, 3, u"DSUM", {R,R,R}},  // 41
    {3, 3, u"DAVERAGE", {R,R,R}},  // 42
    {3, 3, u"DMIN", {R,R,R}},  // 43
    {3, 3, u"DMAX", {R,R,R}},  // 44
    {3, 3, u"DSTDEV", {R,R,R}},  // 45
    {1, 99, u"VAR", {R}},  // 46
    {3, 3, u"DVAR", {R,R,R}},  // 47
    {2, 2, u"TEXT", {V,V}},  // 48
    {1, 4, u"LINEST", {R,R,V,V}},  // 49
    {1, 4, u"TREND", {R,R,R,V}},  // 50
    {1, 4, u"LOGEST", {R,R,V,V}},  // 51
    {1, 4, u"GROWTH", {R,R,R,V}},  // 52
    {255, 255, u"GOTO", {}},  // 53
    {255, 255, u"HALT", {}},  // 54
    {255, 255, u"RETURN", {}},  // 55
    {2, 5, u"PV", {V,V,V,V,V}},  // 56
    {2, 5, u"FV", {V,V,V,V,V}},  // 57
    {2, 5, u"NPER", {V,V,V,V,V}},  // 58
    {3, 5, u"PMT", {V,V,V,V,V}},  // 59
    {3, 5, u"RATE", {V,V,V,V,V,V}},  // 60
    {3, 3, u"MIRR", {R,V,V}},  // 61
    {1, 2, u"IRR", {R,V}},  // 62
    {0, 0, u"RAND", {}},  // 63
    {2, 99, u"MATCH", {V,R}},  // 64
    {3, 3, u"DATE", {V,V,V}},  // 65
    {3, 3, u"TIME", {V,V,V}},  // 66
    {1, 1, u"DAY", {V}},  // 67
    {1, 1, u"MONTH", {V}},  // 68
    {1, 1, u"YEAR", {V}},  // 69
    {1, 99, u"WEEKDAY", {V}},  // 70
    {1, 1, u"HOUR", {V}},  // 71
    {1, 1, u"MINUTE", {V}},  // 72
    {1, 1, u"SECOND", {V}},  // 73
    {0, 0, u"NOW", {}},  // 74
    {1, 1, u"AREAS", {R}},  // 75
    {1, 1, u"ROWS", {R}},  // 76
    {1, 1, u"COLUMNS", {R}},  // 77
    {2, 99, u"OFFSET", {R,V}},  // 78
    {255, 255, u"ABSREF", {}},  // 79
    {255, 255, u"RELREF", {}},  // 80
    {255, 255, u"ARGUMENT", {}},  // 81
    {1, 99, u"SEARCH", {V}},  // 82
    {1, 1, u"TRANSPOSE", {A}},  // 83
    {255, 255, u"ERROR", {}},  // 84
    {255, 255, u"STEP", {}},  // 85
    {1, 1, u"TYPE", {V}},  // 86
    {255, 255, u"ECHO", {}},  // 87
    {255, 255, u"SET.NAME", {}},  // 88
    {255, 255, u"CALLER", {}},  // 89
    {255, 255, u"DEREF", {}},  // 90
    {255, 255, u"WINDOWS", {}},  // 91
    {255, 255, u"SERIES", {}},  // 92
    {255, 255, u"DOCUMENTS", {}},  // 93
    {255, 255, u"ACTIVE.CELL", {}},  // 94
    {255, 255, u"SELECTION", {}},  // 95
    {255, 255, u"RESULT", {}},  // 96
    {2, 2, u"ATAN2", {V,V}},  // 97
    {1, 1, u"ASIN", {V}},  // 98
    {1, 1, u"ACOS", {V}},  // 99
    {2, 99, u"CHOOSE", {V,R}},  // 100
    {3, 99, u"HLOOKUP", {V,R,R,V}},  // 101
    {3, 99, u"VLOOKUP", {V,R,R,V}},  // 102
    {255, 255, u"LINKS", {}},  // 103
    {255, 255, u"INPUT", {}},  // 104
    {1, 1, u"ISREF", {R}},  // 105
    {255, 255, u"GET.FORMULA", {}},  // 106
    {255, 255, u"GET.NAME", {}},  // 107
    {255, 255, u"SET.VALUE", {}},  // 108
    {1, 99, u"LOG", {V}},  // 109
    {255, 255, u"EXEC", {}},  // 110
    {1, 1, u"CHAR", {V}},  // 111
    {1, 1, u"LOWER", {V}},  // 112
    {1, 1, u"UPPER", {V}},  // 113
    {1, 1, u"PROPER", {V}},  // 114
    {1, 99, u"LEFT", {V}},  // 115
    {1, 99, u"RIGHT", {V}},  // 116
    {2, 2, u"EXACT", {V,V}},  // 117
    {1, 1, u"TRIM", {V}},  // 118
    {4, 4, u"REPLACE", {V,V,V,V}},  // 119
    {1, 99, u"SUBSTITUTE", {V}},  // 120
    {1, 1, u"CODE", {V}},  // 121
    {255, 255, u"NAMES", {}},  // 122
    {255, 255, u"DIRECTORY", {}},  // 123
    {1, 99, u"FIND", {V}},  // 124
    {2, 99, u"CELL", {V,R}},  // 125
    {1, 1, u"ISERR", {V}},  // 126
    {1, 1, u"ISTEXT", {V}},  // 127
    {1, 1, u"ISNUMBER", {V}},  // 128
    {1, 1, u"ISBLANK", {V}},  // 129
    {1, 1, u"T", {R}},  // 130
    {1, 1, u"N", {R}},  // 131
    {255, 255, u"FOPEN", {}},  // 132
    {255, 255, u"FCLOSE", {}},  // 133
    {255, 255, u"FSIZE", {}},  // 134
    {255, 255, u"FREADLN", {}},  // 135
    {255, 255, u"FREAD", {}},  // 136
    {255, 255, u"FWRITELN", {}},  // 137
    {255, 255, u"FWRITE", {}},  // 138
    {255, 255, u"FPOS", {}},  // 139
    {1, 1, u"DATEVALUE", {V}},  // 140
    {1, 1, u"TIMEVALUE", {V}},  // 141
    {3, 3, u"SLN", {V,V,V}},  // 142
    {4, 4, u"SYD", {V,V,V,V}},  // 143
    {1, 99, u"DDB", {V}},  // 144
    {255, 255, u"GET.DEF", {}},  // 145
    {255, 255, u"REFTEXT", {}},  // 146
    {255, 255, u"TEXTREF", {}},  // 147
    {1, 99, u"INDIRECT", {V}},  // 148
    {255, 255, u"REGISTER", {}},  // 149
    {255, 255, u"CALL", {}},  // 150
    {255, 255, u"ADD.BAR", {}},  // 151
    {255, 255, u"ADD.MENU", {}},  // 152
    {255, 255, u"ADD.COMMAND", {}},  // 153
    {255, 255, u"ENABLE.COMMAND", {}},  // 154
    {255, 255, u"CHECK.COMMAND", {}},  // 155
    {255, 255, u"RENAME.COMMAND", {}},  // 156
    {255, 255, u"SHOW.BAR", {}},  // 157
    {255, 255, u"DELETE.MENU", {}},  // 158
    {255, 255, u"DELETE.COMMAND", {}},  // 159
    {255, 255, u"GET.CHART.ITEM", {}},  // 160
    {255, 255, u"DIALOG.BOX", {}},  // 161
    {1, 1, u"CLEAN", {V}},  // 162
    {1, 1, u"MDETERM", {A}},  // 163
    {1, 1, u"MINVERSE", {A}},  // 164
    {2, 2, u"MMULT", {A,A}},  // 165
    {255, 255, u"FILES", {}},  // 166
    {1, 99, u"IPMT", {V}},  // 167
    {1, 99, u"PPMT", {V}},  // 168
    {1, 99, u"COUNTA", {R}},  // 169
    {255, 255, u"CANCEL.KEY", {}},  // 170
    {255, 255, u"FOR", {}},  // 171
    {255, 255, u"WHILE", {}},  // 172
    {255, 255, u"BREAK", {}},  // 173
    {255, 255, u"NEXT", {}},  // 174
    {255, 255, u"INITIATE", {}},  // 175
    {255, 255, u"REQUEST", {}},  // 176
    {255, 255, u"POKE", {}},  // 177
    {255, 255, u"EXECUTE", {}},  // 178
    {255, 255, u"TERMINATE", {}},  // 179
    {255, 255, u"RESTART", {}},  // 180
    {255, 255, u"HELP", {}},  // 181
    {255, 255, u"GET.BAR", {}},  // 182
    {1, 99, u"PRODUCT", {R}},  // 183
    {1, 1, u"FACT", {V}},  // 184
    {255, 255, u"GET.CELL", {}},  // 185
    {255, 255, u"GET.WORKSPACE", {}},  // 186
    {255, 255, u"GET.WINDOW", {}},  // 187
    {255, 255, u"GET.DOCUMENT", {}},  // 188
    {3, 3, u"DPRODUCT", {R,R,R}},  // 189
    {1, 1, u"ISNONTEXT", {V}},  // 190
    {255, 255, u"GET.NOTE", {}},  // 191
    {255, 255, u"NOTE", {}},  // 192
    {1, 99, u"STDEVP", {R}},  // 193
    {1, 99, u"VARP", {R}},  // 194
    {3, 3, u"DSTDEVP", {R,R,R}},  // 195
    {3, 3, u"DVARP", {R,R,R}},  // 196
    {1, 99, u"TRUNC", {V}},  // 197
    {1, 1, u"ISLOGICAL", {V}},  // 198
    {3, 3, u"DCOUNTA", {R,R,R}},  // 199
    {255, 255, u"DELETE.BAR", {}},  // 200
    {255, 255, u"UNREGISTER", {}},  // 201
    {255, 255, u"202", {}},  // 202
    {255, 255, u"203", {}},  // 203
    {255, 255, u"USDOLLAR", {}},  // 204
    {255, 255, u"FINDB", {}},  // 205
    {255, 255, u"SEARCHB", {}},  // 206
    {255, 255, u"REPLACEB", {}},  // 207
    {255, 255, u"LEFTB", {}},  // 208
    {255, 255, u"RIGHTB", {}},  // 209
    {255, 255, u"MIDB", {}},  // 210
    {255, 255, u"LENB", {}},  // 211
    {2, 2, u"ROUNDUP", {V,V}},  // 212
    {2, 2, u"ROUNDDOWN", {V,V}},  // 213
    {255, 255, u"ASC", {}},  // 214
    {255, 255, u"DBCS", {}},  // 215
    {3, 99, u"RANK", {V,R,V}},  // 216
    {255, 255, u"217", {}},  // 217
    {255, 255, u"218", {}},  // 218
    {5, 99, u"ADDRESS", {V,V,V,V,V}},  // 219
    {1, 99, u"DAYS360", {V}},  // 220
    {0, 0, u"TODAY", {}},  // 221
    {1, 99, u"VDB", {V}},  // 222
    {255, 255, u"ELSE", {}},  // 223
    {255, 255, u"ELSE.IF", {}},  // 224
    {255, 255, u"END.IF", {}},  // 225
    {255, 255, u"FOR.CELL", {}},  // 226
    {1, 99, u"MEDIAN", {R}},  // 227
    {1, 99, u"SUMPRODUCT", {A}},  // 228
    {1, 1, u"SINH", {V}},  // 229
    {1, 1, u"COSH", {V}},  // 230
    {1, 1, u"TANH", {V}},  // 231
    {1, 1, u"ASINH", {V}},  // 232
    {1, 1, u"ACOSH", {V}},  // 233
    {1, 1, u"ATANH", {V}},  // 234
    {3, 3, u"DGET", {R,R,R}},  // 235
    {255, 255, u"CREATE.OBJECT", {}},  // 236
    {255, 255, u"VOLATILE", {}},  // 237
    {255, 255, u"LAST.ERROR", {}},  // 238
    {255, 255, u"CUSTOM.UNDO", {}},  // 239
    {255, 255, u"CUSTOM.REPEAT", {}},  // 240
    {255, 255, u"FORMULA.CONVERT", {}},  // 241
    {255, 255, u"GET.LINK.INFO", {}},  // 242
    {255, 255, u"TEXT.BOX", {}},  // 243
    {255, 255, u"INFO", {}},  // 244
    {255, 255, u"GROUP", {}},  // 245
    {255, 255, u"GET.OBJECT", {}},  // 246
    {1, 99, u"DB", {V}},  // 247
    {255, 255, u"PAUSE", {}},  // 248
    {255, 255, u"249", {}},  // 249
    {255, 255, u"250", {}},  // 250
    {255, 255, u"RESUME", {}},  // 251
    {2, 2, u"FREQUENCY", {R,R}},  // 252
    {255, 255, u"ADD.TOOLBAR", {}},  // 253
    {255, 255, u"DELETE.TOOLBAR", {}},  // 254
    {255, 255, u"255", {}},  // 255
    {255, 255, u"RESET.TOOLBAR", {}},  // 256
    {255, 255, u"EVALUATE", {}},  // 257
    {255, 255, u"GET.TOOLBAR", {}},  // 258
    {255, 255, u"GET.TOOL", {}},  // 259
    {255, 255, u"SPELLING.CHECK", {}},  // 260
    {255, 255, u"ERROR.TYPE", {}},  // 261
    {255, 255, u"APP.TITLE", {}},  // 262
    {255, 255, u"WINDOW.TITLE", {}},  // 263
    {255, 255, u"SAVE.TOOLBAR", {}},  // 264
    {255, 255, u"ENABLE.TOOL", {}},  // 265
    {255, 255, u"PRESS.TOOL", {}},  // 266
    {255, 255, u"REGISTER.ID", {}},  // 267
    {255, 255, u"GET.WORKBOOK", {}},  // 268
    {1, 99, u"AVEDEV", {R}},  // 269
    {1, 99, u"BETADIST", {V}},  // 270
    {1, 1, u"GAMMALN", {V}},  // 271
    {1, 99, u"BETAINV", {V}},  // 272
    {4, 4, u"BINOMDIST", {V,V,V,V}},  // 273
    {2, 2, u"CHIDIST", {V,V}},  // 274
    {2, 2, u"CHIINV", {V,V}},  // 275
    {2, 2, u"COMBIN", {V,V}},  // 276
    {3, 3, u"CONFIDENCE", {V,V,V}},  // 277
    {3, 3, u"CRITBINOM", {V,V,V}},  // 278
    {1, 1, u"EVEN", {V}},  // 279
    {3, 3, u"EXPONDIST", {V,V,V}},  // 280
    {3, 3, u"FDIST", {V,V,V}},  // 281
    {3, 3, u"FINV", {V,V,V}},  // 282
    {1, 1, u"FISHER", {V}},  // 283
    {1, 1, u"FISHERINV", {V}},  // 284
    {2, 2, u"FLOOR", {V,V}},  // 285
    {4, 4, u"GAMMADIST", {V,V,V,V}},  // 286
    {3, 3, u"GAMMAINV", {V,V,V}},  // 287
    {2, 2, u"CEILING", {V,V}},  // 288
    {4, 4, u"HYPGEOMDIST", {V,V,V,V}},  // 289
    {3, 3, u"LOGNORMDIST", {V,V,V}},  // 290
    {3, 3, u"LOGINV", {V,V,V}},  // 291
    {3, 3, u"NEGBINOMDIST", {V,V,V}},  // 292
    {4, 4, u"NORMDIST", {V,V,V,V}},  // 293
    {1, 1, u"NORMSDIST", {V}},  // 294
    {3, 3, u"NORMINV", {V,V,V}},  // 295
    {1, 1, u"NORMSINV", {V}},  // 296
    {3, 3, u"STANDARDIZE", {V,V,V}},  // 297
    {1, 1, u"ODD", {V}},  // 298
    {2, 2, u"PERMUT", {V,V}},  // 299
    {3, 3, u"POISSON", {V,V,V}},  // 300
    {3, 3, u"TDIST", {V,V,V}},  // 301
    {4, 4, u"WEIBULL", {V,V,V,V}},  // 302
    {2, 2, u"SUMXMY2", {A,A}},  // 303
    {2, 2, u"SUMX2MY2", {A,A}},  // 304
    {2, 2, u"SUMX2PY2", {A,A}},  // 305
    {2, 2, u"CHITEST", {A,A}},  // 306
    {2, 2, u"CORREL", {A,A}},  // 307
    {2, 2, u"COVAR", {A,A}},  // 308
    {3, 3, u"FORECAST", {V,A,A}},  // 309
    {2, 2, u"FTEST", {A,A}},  // 310
    {2, 2, u"INTERCEPT", {A,A}},  // 311
    {2, 2, u"PEARSON", {A,A}},  // 312
    {2, 2, u"RSQ", {A,A}},  // 313
    {2, 2, u"STEYX", {A,A}},  // 314
    {2, 2, u"SLOPE", {A,A}},  // 315
    {4, 4, u"TTEST", {A,A,V,V}},  // 316
    {3, 99, u"PROB", {A,A,V}},  // 317
    {1, 99, u"DEVSQ", {R}},  // 318
    {1, 99, u"GEOMEAN", {R}},  // 319
    {1, 99, u"HARMEAN", {R}},  // 320
    {1, 99, u"SUMSQ", {R}},  // 321
    {1, 99, u"KURT", {R}},  // 322
    {1, 99, u"SKEW", {R}},  // 323
    {2, 99, u"ZTEST", {R,V}},  // 324
    {2, 2, u"LARGE", {R,V}},  // 325
    {2, 2, u"SMALL", {R,V}},  // 326
    {2, 2, u"QUARTILE", {R,V}},  // 327
    {2, 2, u"PERCENTILE", {R,V}},  // 328
    {2, 99, u"PERCENTRANK", {R,V}},  // 329
    {1, 99, u"MODE", {A}},  // 330
    {2, 2, u"TRIMMEAN", {R,V}},  // 331
    {2, 2, u"TINV", {V,V}},  // 332
    {255, 255, u"333", {}},  // 333
    {255, 255, u"MOVIE.COMMAND", {}},  // 334
    {255, 255, u"GET.MOVIE", {}},  // 335
    {1, 99, u"CONCATENATE", {V}},  // 336
    {2, 2, u"POWER", {V,V}},  // 337
    {255, 255, u"PIVOT.ADD.DATA", {}},  // 338
    {255, 255, u"GET.PIVOT.TABLE", {}},  // 339
    {255, 255, u"GET.PIVOT.FIELD", {}},  // 340
    {255, 255, u"GET.PIVOT.ITEM", {}},  // 341
    {1, 1, u"RADIANS", {V}},  // 342
    {1, 1, u"DEGREES", {V}},  // 343
    {2, 99, u"SUBTOTAL", {V,R}},  // 344
    {3, 99, u"SUMIF", {R,V,R}},  // 345
    {2, 2, u"COUNTIF", {R,V}},  // 346
    {1, 1, u"COUNTBLANK", {R}},  // 347
    {255, 255, u"SCENARIO.GET", {}},  // 348
    {255, 255, u"OPTIONS.LISTS.GET", {}},  // 349
    {4, 4, u"ISPMT", {V,V,V,V}},  // 350
    {255, 255, u"DATEDIF", {}},  // 351
    {255, 255, u"DATESTRING", {}},  // 352
    {255, 255, u"NUMBERSTRING", {}},  // 353
    {2, 99, u"ROMAN", {V,V}},  // 354
    {255, 255, u"OPEN.DIALOG", {}},  // 355
    {255, 255, u"SAVE.DIALOG", {}},  // 356
    {255, 255, u"VIEW.GET", {}},  // 357
    {255, 255, u"GETPIVOTDATA", {}},  // 358
    {1, 2, u"HYPERLINK", {}},  // 359
    {1, 1, u"PHONETIC", {}},  // 360
    {1, 99, u"AVERAGEA", {R}},  // 361
    {1, 99, u"MAXA", {R}},  // 362
    {1, 99, u"MINA", {R}},  // 363
    {1, 99, u"STDEVPA", {R}},  // 364
    {1, 99, u"VARPA", {R}},  // 365
    {1, 99, u"STDEVA", {R}},  // 366
    {1, 99, u"VARA", {R}},  // 367
    {1, 1, u"BAHTTEXT", {}},  // 368
    {1, 1, u"THAIDAYOFWEEK", {}},  // 369
    {1, 1, u"THAIDIGIT", {}},  // 370
    {1, 1, u"THAIMONTHOFYEAR", {}},  // 371
    {1, 1, u"THAINUMSOUND", {}},  // 372
    {1, 1, u"THAINUMSTRING", {}},  // 373
    {1, 1, u"THAISTRINGLENGTH", {}},  // 374
    {1, 1, u"ISTHAIDIGIT", {}},  // 375
    {1, 1, u"ROUNDBAHTDOWN", {}},  // 376
    {1, 1, u"ROUNDBAHTUP", {}},  // 377
    {1, 1, u"THAIYEAR", {}},  // 378
    {1, 99, u"RTD", {}},  // 379
    {1, 1, u"ISHYPERLINK", {}},  // 380
}};

}  // namespace

// Hands out the table itself, not a copy; it is constant and lives as long as the program.
// Indexing it directly skips the range check that FunctionEntry makes, so ids read from a file
// should go through FunctionEntry.
const std::array<TExcelFunctions, kExcelFunctionCount>& ExcelFunctionTable() { return kTable; }

// The common entry for lookups by id: the three queries below all start here and handle null in
// their own way. The pointer leads into the constant table, so the caller must not free it, and it
// stays valid. A result other than null only means that the id has a row: id 53 returns the GOTO
// row, though its limits are 255 and 255.
const TExcelFunctions* FunctionEntry(int id) {
  // The id is signed, so a negative one has to be caught before the cast below, which would turn
  // -1 into a huge index. kMaxFunctionId must stay below the number of rows, since this test is
  // all that guards the access.
  if (id < 0 || id > kMaxFunctionId) return nullptr;
  return &kTable[static_cast<size_t>(id)];
}

// Finds a name by comparing it with one row after another, so a name that is not in the table
// costs a full pass. The comparison is exact and case matters: "SUM" gives 4, while "sum" gives
// -1, so callers must pass upper case. Rows that cannot be called match as well, for example
// "GOTO" gives 53; ArgCountValid tells them apart.
int FunctionIndex(std::u16string_view name) {
  // The loop counter doubles as the result, because the row position is the function id.
  for (int i = 0; i < kExcelFunctionCount; ++i)
    if (kTable[static_cast<size_t>(i)].Name == name) return i;
  // The value -1 can be passed on to the other lookups: FunctionEntry returns null for it, so
  // IsFixedArity and ArgCountValid answer false and ArgumentClass answers 0.
  return -1;
}

// Fixed means that both limits are equal: ROUND with 2 and 2 is fixed, as is PI with 0 and 0,
// while IF with 2 and 3 is not. An id outside the table gives false, the same answer as a variable
// count, so a caller that must tell these apart needs FunctionEntry. Rows with 255 and 255 also
// have equal limits and give true; whether a function can be called at all is a question for
// ArgCountValid.
bool IsFixedArity(int id) {
  const TExcelFunctions* e = FunctionEntry(id);
  // The null test must come first, since the limits are read through the pointer.
  return e != nullptr && e->MinArgs == e->MaxArgs;
}

// Tells whether a call of the function with `count` arguments fits the table. IF, with limits 2
// and 3, accepts 2 or 3 arguments and refuses 1 or 4; ROW, with 0 and 1, may be called with none.
// Only the number is judged here; the kind of each argument comes from ArgumentClass.
bool ArgCountValid(int id, int count) {
  const TExcelFunctions* e = FunctionEntry(id);
  // The marker has to be tested apart from the range: in a row with 255 as both limits, a count of
  // 255 would otherwise pass the comparison below.
  if (e == nullptr || e->MinArgs == kUnusableFunction) return false;
  // Both limits are included, so SUM with 1 and 99 takes 99 arguments but not 100.
  return count >= e->MinArgs && count <= e->MaxArgs;
}

// `arg` counts from zero. The scan remembers the last class it has seen and returns it either at
// the wanted position or, past the end of the list, as the class of all further arguments. For
// CHOOSE with {V,R}, argument 0 gives V, and arguments 1 and 5 both give R. The argument limits
// are not looked at: argument 4 of SIN still gives V, so the count must be checked with
// ArgCountValid.
uint8_t ArgumentClass(int id, int arg) {
  const TExcelFunctions* e = FunctionEntry(id);
  // A negative position has to leave here. It would match no index in the loop and so come back
  // with the last listed class, as if it lay past the end of the list.
  if (e == nullptr || arg < 0) return 0;
  // Starting from zero makes a row with an empty class list, such as PI or RTD, return 0, the same
  // answer as for an unknown id.
  uint8_t last = 0;
  // The array size is a second end for the scan, needed when a row fills all its slots and no zero
  // is left to stop at.
  for (size_t i = 0; i < e->ArgClasses.size(); ++i) {
    // Slots a row does not fill are zero, so the first zero ends the list. A class placed after a
    // gap would never be reached.
    if (e->ArgClasses[i] == 0) break;
    last = e->ArgClasses[i];
    if (static_cast<int>(i) == arg) return last;
  }
  // Reached when `arg` lies beyond the listed classes. For COUNT with {R} and argument 3, slot 0
  // sets `last` to R without a match, slot 1 is zero and ends the loop, and R is returned.
  return last;
}

}  // namespace korvane
