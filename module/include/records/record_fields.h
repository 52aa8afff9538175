// The fields of each record as they are stored: one table per record, in
// the order of its stored row, naming each field once. The store's schema
// (store/schema.h) takes its columns from these tables, and the data
// library loads, checks and writes records by them; the records' layout
// (records.h) stays as the module's buffers fix it.
//
// A row may hold columns that are no field of its record (a key, the
// loan's type): those entries have no member.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <variant>

#include "records/records.h"

namespace zarvo::record_fields {

enum class Kind { Text, Real, Long, Date };

// The most bytes a stored value of each kind may hold when it is read.
inline constexpr std::size_t kCodeBytes = kPrestamoBytes - 1;  // keys: loan, employee, period, type
inline constexpr std::size_t kDateBytes = 10;                  // 'YYYY-MM-DD'
// A number column holds no text a record can take; a text found there is
// read only as far as a message shows it.
inline constexpr std::size_t kNumberBytes = 40;

// A text field of `Record`: its text, and how a text is put there (cut to
// `capacity` bytes: callers check first).
template <class Record>
struct TextMember {
  std::string_view (*view)(const Record&);
  void (*assign)(Record&, std::string_view);
  std::size_t capacity;
};

template <class Record>
using Member = std::variant<std::monostate, TextMember<Record>, double Record::*, std::int32_t Record::*,
                            RecordDate Record::*>;

template <class Record>
struct Field {
  std::string_view column;  // the stored column, the field's name in upper case
  Kind kind;
  std::size_t max_bytes;  // most bytes a stored value may hold when read
  Member<Record> member;  // none: a column of the row only
};

namespace detail {
template <class T>
struct MemberOf;
template <class Record, class Value>
struct MemberOf<Value Record::*> {
  using record = Record;
  using value = Value;
};
}  // namespace detail

// The entry of a zero-terminated text member (ZText<N>), limited to what
// it holds.
template <auto M>
constexpr auto text(std::string_view column) {
  using Record = typename detail::MemberOf<decltype(M)>::record;
  using Value = typename detail::MemberOf<decltype(M)>::value;
  constexpr TextMember<Record> member{[](const Record& r) { return (r.*M).view(); },
                                      [](Record& r, std::string_view t) { (r.*M).assign(t); },
                                      Value::capacity};
  return Field<Record>{column, Kind::Text, Value::capacity, member};
}

// The entry of a real, long or date member.
template <auto M>
constexpr auto value(std::string_view column) {
  using Record = typename detail::MemberOf<decltype(M)>::record;
  using Value = typename detail::MemberOf<decltype(M)>::value;
  constexpr Kind kind = std::is_same_v<Value, double>         ? Kind::Real
                        : std::is_same_v<Value, std::int32_t> ? Kind::Long
                                                              : Kind::Date;
  return Field<Record>{column, kind, kind == Kind::Date ? kDateBytes : kNumberBytes, M};
}

// A column of `Record`'s row that is no field of the record.
template <class Record>
constexpr Field<Record> row_only(std::string_view column, Kind kind, std::size_t max_bytes) {
  return {column, kind, max_bytes, std::monostate{}};
}

inline constexpr std::array<Field<TNM>, 4> kTnm{{
    row_only<TNM>("CODIGO", Kind::Text, kCodeBytes),
    value<&TNM::Dias_Periodo>("DIAS_PERIODO"),
    value<&TNM::Factor>("FACTOR"),
    value<&TNM::Divisor>("DIVISOR"),
}};

inline constexpr std::array<Field<CPR>, 3> kCpr{{
    row_only<CPR>("CODIGO", Kind::Text, kCodeBytes),
    value<&CPR::F_Ini>("F_INI"),
    value<&CPR::F_Fin>("F_FIN"),
}};

inline constexpr std::array<Field<CMP>, 6> kCmp{{
    row_only<CMP>("CODIGO", Kind::Text, kCodeBytes),
    text<&CMP::Cpt_Cuota>("CPT_CUOTA"),
    text<&CMP::Cpt_Interes>("CPT_INTERES"),
    value<&CMP::Rebaja_Saldo>("REBAJA_SALDO"),
    text<&CMP::Cpt_Porcentaje>("CPT_PORCENTAJE"),
    value<&CMP::Valor_Minimo>("VALOR_MINIMO"),
}};

// TIPO names the loan's CMP row: part of the loan, not of its record.
inline constexpr std::array<Field<MSP>, 16> kMsp{{
    text<&MSP::N_Prestamo>("N_PRESTAMO"),
    text<&MSP::Empleado>("EMPLEADO"),
    row_only<MSP>("TIPO", Kind::Text, kCodeBytes),
    value<&MSP::F_Inicio>("F_INICIO"),
    value<&MSP::Valor>("VALOR"),
    value<&MSP::Plazo>("PLAZO"),
    value<&MSP::Amortizacion>("AMORTIZACION"),
    text<&MSP::Modalidad>("MODALIDAD"),
    value<&MSP::Tasa>("TASA"),
    value<&MSP::Per_I>("PER_I"),
    value<&MSP::Plazo_Rebaja>("PLAZO_REBAJA"),
    value<&MSP::F_Ult_Dscto>("F_ULT_DSCTO"),
    value<&MSP::F_Ult_Int>("F_ULT_INT"),
    value<&MSP::Cuota>("CUOTA"),
    value<&MSP::Porcentaje>("PORCENTAJE"),
    text<&MSP::Base_Dias>("BASE_DIAS"),
}};

// The ledger row's employee, loan and date select the row; the record
// holds only what the run adds up.
inline constexpr std::array<Field<LIB>, 6> kLib{{
    row_only<LIB>("EMPLEADO", Kind::Text, kCodeBytes),
    row_only<LIB>("N_PRESTAMO", Kind::Text, kCodeBytes),
    row_only<LIB>("FECHA", Kind::Date, kDateBytes),
    text<&LIB::Referencia>("REFERENCIA"),
    value<&LIB::Valor>("VALOR"),
    value<&LIB::Abonado>("ABONADO"),
}};

// The index of `column` in `fields`; fields.size() when there is none.
template <class Record, std::size_t N>
constexpr std::size_t index_of(const std::array<Field<Record>, N>& fields, std::string_view column) {
  for (std::size_t i = 0; i < N; ++i)
    if (fields[i].column == column) return i;
  return N;
}

}  // namespace zarvo::record_fields
