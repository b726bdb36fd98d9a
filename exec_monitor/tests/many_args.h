/* Long argument lists spelled out for the list exec functions:
 * MANY_ARGS_2000 is "a000" ... "a999", "b000" ... "b999";
 * MANY_ARGS_3000 adds "c000" ... "c999". */
#ifndef MANY_ARGS_H
#define MANY_ARGS_H

#define MA_STR(x) #x
#define MA_10(p)                                                                        \
    MA_STR(p##0), MA_STR(p##1), MA_STR(p##2), MA_STR(p##3), MA_STR(p##4), MA_STR(p##5), \
        MA_STR(p##6), MA_STR(p##7), MA_STR(p##8), MA_STR(p##9)
#define MA_100(p)                                                                              \
    MA_10(p##0), MA_10(p##1), MA_10(p##2), MA_10(p##3), MA_10(p##4), MA_10(p##5), MA_10(p##6), \
        MA_10(p##7), MA_10(p##8), MA_10(p##9)
#define MA_1000(p)                                                                      \
    MA_100(p##0), MA_100(p##1), MA_100(p##2), MA_100(p##3), MA_100(p##4), MA_100(p##5), \
        MA_100(p##6), MA_100(p##7), MA_100(p##8), MA_100(p##9)

#define MANY_ARGS_2000 MA_1000(a), MA_1000(b)
#define MANY_ARGS_3000 MA_1000(a), MA_1000(b), MA_1000(c)

#endif
