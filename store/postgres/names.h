// store/postgres/names.h: telling a PostgreSQL connection text from the path
// of an SQLite file.
//
// Every command's --db takes either the path of an SQLite file or a libpq
// connection text: a URI ("postgresql://user@host:5432/payroll?sslmode=...",
// also "postgres://") or a keyword string ("host=db1 dbname=payroll"). The
// password is never part of it: libpq takes it from PGPASSWORD, the password
// file (PGPASSFILE, ~/.pgpass) or a service file, so that it appears in no
// command line, no `ps` listing and no message. A connection text is read,
// checked and shown by libpq's own parser (conninfo.h).
//
// This is plain text work: it is built with or without libpq.
#ifndef PGKSI_STORE_POSTGRES_NAMES_H_
#define PGKSI_STORE_POSTGRES_NAMES_H_

#include <string>
#include <string_view>

namespace pgksi::payroll {

// True when `name` is a libpq connection text rather than a file path: it
// starts with "postgresql://" or "postgres://", or with "KEYWORD=" where
// KEYWORD is one of libpq's connection keywords (host, dbname, service...).
bool IsPostgresName(std::string_view name);

}  // namespace pgksi::payroll

#endif  // PGKSI_STORE_POSTGRES_NAMES_H_
