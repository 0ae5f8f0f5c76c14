-- The four tables of the host's store database that the library reads, with
-- the columns it uses and their SQL Server types, and the indexes a store
-- database has on card numbers, staff codes, bill numbers and dates.
-- The same text runs on SQL Server and on SQLite.
--
-- In a SQLite store a bill carries its date alone ('2014-03-15') or its date
-- and time ('2014-03-15 10:30:00', or with a 'T' or fractions of a second);
-- the day's sum counts every bill of the day in each of these forms.

create table dral_mt_staff (
  MSRCardNo varchar(20) not null,
  StaffCode varchar(10) null,
  StaffName varchar(50) null,
  posallowancetype varchar(1) null,
  posstaffallowance money null,
  nonactive int null
);
create index ix_dral_mt_staff_msrcardno on dral_mt_staff (MSRCardNo);

create table morx_mt_discount (
  discountcode varchar(10) not null,
  refdiscount varchar(30) null
);
create index ix_morx_mt_discount_discountcode on morx_mt_discount (discountcode);

create table kelm_eod_bills (
  trsno int not null,
  trsdate datetime not null,
  voidstatus int not null
);
create index ix_kelm_eod_bills_trsno on kelm_eod_bills (trsno);
create index ix_kelm_eod_bills_trsdate on kelm_eod_bills (trsdate);

create table kelm_eod_generaldetails (
  trsno int not null,
  billtype varchar(1) not null,
  generalcode varchar(10) null,
  staffpurchasecode varchar(10) null,
  amount money null
);
create index ix_kelm_eod_generaldetails_trsno on kelm_eod_generaldetails (trsno);
create index ix_kelm_eod_generaldetails_staff
  on kelm_eod_generaldetails (staffpurchasecode);
