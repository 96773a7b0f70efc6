#pragma once

// Corlane's names for contacts and their parts. A name's value depends on its last word only, so like-named
// properties of different entities are interchangeable, and the conduit relies on that.
namespace conduit::inline api {

inline constexpr char TavoxDataClass_Contacts[] = "Contacts";

inline constexpr char TavoxEntity_Contacts_Contact[] = "Contact";
inline constexpr char TavoxAttribute_Contacts_Contact_FirstName[] = "firstName";
inline constexpr char TavoxAttribute_Contacts_Contact_LastName[] = "lastName";
inline constexpr char TavoxAttribute_Contacts_Contact_MiddleName[] = "middleName";
inline constexpr char TavoxAttribute_Contacts_Contact_Title[] = "title";
inline constexpr char TavoxAttribute_Contacts_Contact_Suffix[] = "suffix";
inline constexpr char TavoxAttribute_Contacts_Contact_Nickname[] = "nickname";
inline constexpr char TavoxAttribute_Contacts_Contact_CompanyName[] = "companyName";
inline constexpr char TavoxAttribute_Contacts_Contact_Department[] = "department";
inline constexpr char TavoxAttribute_Contacts_Contact_JobTitle[] = "jobTitle";
inline constexpr char TavoxAttribute_Contacts_Contact_Notes[] = "notes";
inline constexpr char TavoxAttribute_Contacts_Contact_Birthday[] = "birthday";
inline constexpr char TavoxAttribute_Contacts_Contact_Image[] = "image";
inline constexpr char TavoxRelationship_Contacts_Contact_PhoneNumbers[] = "phoneNumbers";
inline constexpr char TavoxRelationship_Contacts_Contact_EmailAddresses[] = "emailAddresses";
inline constexpr char TavoxRelationship_Contacts_Contact_StreetAddresses[] = "streetAddresses";
inline constexpr char TavoxRelationship_Contacts_Contact_Dates[] = "dates";
inline constexpr char TavoxRelationship_Contacts_Contact_RelatedNames[] = "relatedNames";
inline constexpr char TavoxRelationship_Contacts_Contact_URLs[] = "urls";
inline constexpr char TavoxRelationship_Contacts_Contact_IMs[] = "ims";
inline constexpr char TavoxRelationship_Contacts_Contact_CustomFields[] = "customFields";
inline constexpr char TavoxRelationship_Contacts_Contact_ParentGroups[] = "parentGroups";

inline constexpr char TavoxEntity_Contacts_Group[] = "Group";
inline constexpr char TavoxAttribute_Contacts_Group_Name[] = "name";
inline constexpr char TavoxRelationship_Contacts_Group_Members[] = "members";

inline constexpr char TavoxEntity_Contacts_PhoneNumber[] = "PhoneNumber";
inline constexpr char TavoxAttribute_Contacts_PhoneNumber_Type[] = "type";
inline constexpr char TavoxAttribute_Contacts_PhoneNumber_Value[] = "value";
inline constexpr char TavoxRelationship_Contacts_PhoneNumber_Contact[] = "contact";
inline constexpr char TavoxEnumValue_Contacts_PhoneNumber_Type_Home[] = "home";
inline constexpr char TavoxEnumValue_Contacts_PhoneNumber_Type_HomeFax[] = "home fax";
inline constexpr char TavoxEnumValue_Contacts_PhoneNumber_Type_Main[] = "main";
inline constexpr char TavoxEnumValue_Contacts_PhoneNumber_Type_Mobile[] = "mobile";
inline constexpr char TavoxEnumValue_Contacts_PhoneNumber_Type_Other[] = "other";
inline constexpr char TavoxEnumValue_Contacts_PhoneNumber_Type_Pager[] = "pager";
inline constexpr char TavoxEnumValue_Contacts_PhoneNumber_Type_Work[] = "work";
inline constexpr char TavoxEnumValue_Contacts_PhoneNumber_Type_WorkFax[] = "work fax";

inline constexpr char TavoxEntity_Contacts_EmailAddress[] = "EmailAddress";
inline constexpr char TavoxAttribute_Contacts_EmailAddress_Type[] = "type";
inline constexpr char TavoxAttribute_Contacts_EmailAddress_Value[] = "value";
inline constexpr char TavoxRelationship_Contacts_EmailAddress_Contact[] = "contact";
inline constexpr char TavoxEnumValue_Contacts_EmailAddress_Type_Home[] = "home";
inline constexpr char TavoxEnumValue_Contacts_EmailAddress_Type_Other[] = "other";
inline constexpr char TavoxEnumValue_Contacts_EmailAddress_Type_Work[] = "work";

inline constexpr char TavoxEntity_Contacts_StreetAddress[] = "StreetAddress";
inline constexpr char TavoxAttribute_Contacts_StreetAddress_Type[] = "type";
inline constexpr char TavoxAttribute_Contacts_StreetAddress_Street[] = "street";
inline constexpr char TavoxAttribute_Contacts_StreetAddress_City[] = "city";
inline constexpr char TavoxAttribute_Contacts_StreetAddress_State[] = "state";
inline constexpr char TavoxAttribute_Contacts_StreetAddress_PostalCode[] = "postalCode";
inline constexpr char TavoxAttribute_Contacts_StreetAddress_Country[] = "country";
inline constexpr char TavoxAttribute_Contacts_StreetAddress_CountryCode[] = "countryCode";
// The two parts of a vCard address that Corlane names no attribute for: the engine keeps them under these names.
inline constexpr char StreetAddressPostOfficeKey[] = "com.velmo.VantrelExtension.post office";
inline constexpr char StreetAddressExtendedAddressKey[] = "com.velmo.VantrelExtension.extended address";
inline constexpr char TavoxRelationship_Contacts_StreetAddress_Contact[] = "contact";
inline constexpr char TavoxEnumValue_Contacts_StreetAddress_Type_Home[] = "home";
inline constexpr char TavoxEnumValue_Contacts_StreetAddress_Type_Other[] = "other";
inline constexpr char TavoxEnumValue_Contacts_StreetAddress_Type_Work[] = "work";

inline constexpr char TavoxEntity_Contacts_Date[] = "Date";
inline constexpr char TavoxAttribute_Contacts_Date_Type[] = "type";
inline constexpr char TavoxAttribute_Contacts_Date_Value[] = "value";
inline constexpr char TavoxRelationship_Contacts_Date_Contact[] = "contact";
inline constexpr char TavoxEnumValue_Contacts_Date_Type_Other[] = "other";

inline constexpr char TavoxEntity_Contacts_RelatedName[] = "RelatedName";
inline constexpr char TavoxAttribute_Contacts_RelatedName_Type[] = "type";
inline constexpr char TavoxAttribute_Contacts_RelatedName_Value[] = "value";
inline constexpr char TavoxRelationship_Contacts_RelatedName_Contact[] = "contact";
inline constexpr char TavoxEnumValue_Contacts_RelatedName_Type_Assistant[] = "assistant";
inline constexpr char TavoxEnumValue_Contacts_RelatedName_Type_Brother[] = "brother";
inline constexpr char TavoxEnumValue_Contacts_RelatedName_Type_Child[] = "child";
inline constexpr char TavoxEnumValue_Contacts_RelatedName_Type_Father[] = "father";
inline constexpr char TavoxEnumValue_Contacts_RelatedName_Type_Friend[] = "friend";
inline constexpr char TavoxEnumValue_Contacts_RelatedName_Type_Manager[] = "manager";
inline constexpr char TavoxEnumValue_Contacts_RelatedName_Type_Mother[] = "mother";
inline constexpr char TavoxEnumValue_Contacts_RelatedName_Type_Other[] = "other";
inline constexpr char TavoxEnumValue_Contacts_RelatedName_Type_Parent[] = "parent";
inline constexpr char TavoxEnumValue_Contacts_RelatedName_Type_Partner[] = "partner";
inline constexpr char TavoxEnumValue_Contacts_RelatedName_Type_Sister[] = "sister";
inline constexpr char TavoxEnumValue_Contacts_RelatedName_Type_Spouse[] = "spouse";

inline constexpr char TavoxEntity_Contacts_URL[] = "URL";
inline constexpr char TavoxAttribute_Contacts_URL_Type[] = "type";
inline constexpr char TavoxAttribute_Contacts_URL_Value[] = "value";
inline constexpr char TavoxRelationship_Contacts_URL_Contact[] = "contact";
inline constexpr char TavoxEnumValue_Contacts_URL_Type_Home[] = "home";
inline constexpr char TavoxEnumValue_Contacts_URL_Type_HomePage[] = "home page";
inline constexpr char TavoxEnumValue_Contacts_URL_Type_Other[] = "other";
inline constexpr char TavoxEnumValue_Contacts_URL_Type_Work[] = "work";

inline constexpr char TavoxEntity_Contacts_IM[] = "IM";
inline constexpr char TavoxAttribute_Contacts_IM_Type[] = "type";
inline constexpr char TavoxAttribute_Contacts_IM_Service[] = "service";
inline constexpr char TavoxAttribute_Contacts_IM_Value[] = "value";
inline constexpr char TavoxRelationship_Contacts_IM_Contact[] = "contact";
inline constexpr char TavoxEnumValue_Contacts_URL_IM_Type_Other[] = "other";

inline constexpr char TavoxEntity_Contacts_CustomField[] = "CustomField";
inline constexpr char TavoxAttribute_Contacts_CustomField_Type[] = "type";
inline constexpr char TavoxAttribute_Contacts_CustomField_Value[] = "value";
inline constexpr char TavoxRelationship_Contacts_CustomField_Contact[] = "contact";

}  // namespace conduit::inline api
