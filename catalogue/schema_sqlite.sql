-- The catalogue's fourteen tables for SQLite; load it with the sqlite3 shell.
-- The logger writes only FILELIST; the other tables belong to the catalogue
-- and are created so that a new catalogue is complete.

create table FILELIST (
  NINDEX integer primary key,
  STA varchar(8) not null,
  TBEGIN double precision not null,
  TQTY double precision not null,
  SPS double precision,
  GAIN double precision,
  CPATH varchar(255),
  COMMENT varchar(80),
  DATATYPE integer,
  CH varchar(8) not null,
  CREATER varchar(32),
  LDDATE timestamp,
  FOFF integer,
  CALIB double precision,
  CALPER double precision,
  LCODE varchar(8)
);

create table SITECHAN (
  NINDEX integer primary key,
  STA varchar(8),
  CHAN varchar(8),
  NGROUP integer,
  CHANINDEX integer,
  EDEPTH double precision,
  LAT double precision,
  LON double precision,
  SPS double precision,
  HANG double precision,
  VANG double precision,
  DESCR varchar(80),
  CALIBFILE varchar(255),
  LDDATE timestamp,
  LCODE varchar(8)
);

create table SITE (
  NINDEX integer primary key,
  STA varchar(8),
  NGROUPS integer,
  ELEV double precision,
  LAT double precision,
  LON double precision,
  DESCR varchar(80),
  LDDATE timestamp,
  DNORTH double precision,
  DEAST double precision,
  REFSTA varchar(8)
);

create table ORIGIN (
  EVENTID integer,
  LAT double precision,
  LON double precision,
  EDEPTH double precision,
  ORIGINTIME double precision,
  RMS double precision,
  DH double precision,
  DZ double precision,
  COMMENT varchar(80),
  LDDATE timestamp,
  ORID integer,
  MB double precision,
  MBUNC double precision,
  MS double precision,
  MSUNC double precision
);

create table NETWORKS (
  NINDEX integer primary key,
  NETNAME varchar(32),
  NETTYPE varchar(16),
  NETLIST varchar(1024),
  LDDATE timestamp
);

create table LASTID (
  KEYNAME varchar(32) primary key,
  KEYVALUE integer,
  LDDATE timestamp
);

create table ID_SENS (
  ID_SENS integer primary key,
  SENS_UNITS varchar(32),
  CALIB_UNITS varchar(32)
);

create table ID_FREQ (
  ID_FREQ integer primary key,
  FREQ_UNITS varchar(32)
);

create table GEOGRAPHIC_REGION (
  COD2 varchar(8),
  REGION integer,
  NAME varchar(80),
  COMMENT varchar(80)
);

create table EVENTLIST (
  NINDEX integer primary key,
  STA varchar(8),
  TBEGIN double precision,
  EVENT_TYPE varchar(16),
  LDDATE timestamp
);

create table EARTHQUAKE (
  N integer,
  NINYEAR integer,
  REGION varchar(80),
  DATE_IDC timestamp,
  DS varchar(16),
  LAT double precision,
  LON double precision,
  DEPTH double precision,
  MS double precision,
  MPV double precision,
  I0 double precision,
  COM varchar(80),
  FEEL varchar(80),
  RTIME double precision,
  NSTA integer,
  NMB integer,
  NMS integer,
  NCSEM integer
);

create table CONTREG (
  LAT1 double precision,
  LON1 double precision,
  LAT2 double precision,
  LON2 double precision,
  NAME varchar(80),
  EPN integer
);

create table CALIBRATION (
  NETWORK varchar(8),
  LOCATION varchar(8),
  STA varchar(8),
  CHAN varchar(8),
  STARTDATE timestamp,
  ENDDATE timestamp,
  SENS double precision,
  ID_SENS integer,
  FREQ double precision,
  ID_FREQ integer,
  SAC varchar(255),
  FAP varchar(255),
  LDDATE timestamp
);

create table ARRIVAL (
  NINDEX integer primary key,
  FLAG varchar(8),
  EVENTID integer,
  NUMB integer,
  STA varchar(8),
  CHAN varchar(8),
  IPHASE varchar(8),
  ITIME double precision,
  DELTIM double precision,
  AZIMUTH double precision,
  SLOW double precision,
  EMA double precision,
  RECT double precision,
  FM varchar(2),
  IM_EM varchar(2),
  PER double precision,
  RESIDUALS double precision,
  AMPL double precision,
  LDDATE timestamp,
  WGT double precision,
  ARID integer,
  MS double precision,
  MB double precision,
  AMPTIME double precision,
  DIST double precision,
  CODA double precision,
  REGCLASS double precision,
  MCODA double precision,
  MPSP double precision,
  MPLP double precision,
  CHANTYPE varchar(8),
  REMARK varchar(80),
  AFILTYPE varchar(16),
  PFILTYPE varchar(16),
  MWA double precision
);

-- A flush finds the row it lengthens by stream and begin time.
create index FILELIST_STREAM on FILELIST (STA, CH, LCODE, TBEGIN);
